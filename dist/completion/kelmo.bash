# bash completion for kelmo, vostix, framlet and pdp11sim.  One file,
# installed under each program's name so bash-completion finds it by name.

# Files and folders matching the word being completed, with PREFIX (an
# option written together with its value, -l<file>) kept in front.
_kelmo_files() {
    local prefix=$1 word=$2
    local IFS=$'\n'
    COMPREPLY=($(compgen -f -- "$word"))
    COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
    compopt -o filenames 2>/dev/null
}

_kelmo() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local before=""
    ((COMP_CWORD >= 2)) && before=${COMP_WORDS[COMP_CWORD - 2]}
    # --opt=value: complete the value as if it were the next word.
    if [[ $cur == --*=* ]]; then
        prev=${cur%%=*}
        cur=${cur#*=}
    fi
    case $prev in
        --device)
            # The serial devices there are, else any path.
            local IFS=$'\n' d
            COMPREPLY=()
            for d in /dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA* /dev/ttyS*; do
                [[ -e $d && $d == "$cur"* ]] && COMPREPLY+=("$d")
            done
            ((${#COMPREPLY[@]})) || _kelmo_files "" "$cur"
            return ;;
        --baud)
            COMPREPLY=($(compgen -W "110 150 300 600 1200 2400 4800 9600 19200 38400 57600 115200" -- "$cur"))
            return ;;
        --port)
            COMPREPLY=($(compgen -W "COM1 COM2 COM3 COM4" -- "$cur"))
            return ;;
        --config)
            _kelmo_files "" "$cur"
            return ;;
        --read-disk)
            COMPREPLY=($(compgen -W "DL0 DL1 DL2 DL3 DY0 DY1 DX0 DX1" -- "$cur"))
            return ;;
        --write-disk)
            _kelmo_files "" "$cur"
            return ;;
        --save | --loader-at)
            return ;;
    esac
    case $before in
        --save | --read-disk)
            _kelmo_files "" "$cur"
            return ;;
        --write-disk)
            COMPREPLY=($(compgen -W "DL0 DL1 DL2 DL3 DY0 DY1 DX0 DX1" -- "$cur"))
            return ;;
    esac
    case $cur in
        -l?* | -tm:*)
            local prefix=${cur:0:2}
            [[ $cur == -tm:* ]] && prefix=-tm:
            _kelmo_files "$prefix" "${cur#"$prefix"}"
            return ;;
    esac
    COMPREPLY=($(compgen -W "--port --device --baud --save --read-disk --write-disk --yes --resume --loader-at
        --config --list-files
        --list-ports --help --version -a16 -a18 -a22 -bu -bq -f -l -m -mr -mrom -mrom:PCR
        -mrom:ALL -nv -nl -t -ta -td -tm: -h" -- "$cur"))
    [[ $cur == -tm: ]] && compopt -o nospace 2>/dev/null
}

_vostix() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    case $cur in
        -*) COMPREPLY=($(compgen -W "-s -d -a -h --help --version" -- "$cur")) ;;
        *) _kelmo_files "" "$cur" ;;
    esac
}

_framlet() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    case $cur in
        -*) COMPREPLY=($(compgen -W "-s -l -b -n -h --help --version" -- "$cur")) ;;
        *) _kelmo_files "" "$cur" ;;
    esac
}

_pdp11sim() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    case $prev in
        --baud)
            COMPREPLY=($(compgen -W "110 150 300 600 1200 2400 4800 9600 19200 38400 57600 115200" -- "$cur"))
            return ;;
        --tcp | --break-char) return ;;
    esac
    COMPREPLY=($(compgen -W "--pty --tcp --baud --break-char --raw -h --help --version
        bits=16 bits=18 bits=22 mmu=0 mmu=1 dspace=0 dspace=1 fast=0 fast=1 clock=50 clock=60
        clock=0 throttle=0 throttle=1 slowrx= odt=kdf11 odt=kd11 odt=lenient isa=kdf11 isa=1120
        noise= noisestart=" -- "$cur"))
    [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace 2>/dev/null
}

complete -F _kelmo kelmo
complete -F _vostix vostix
complete -F _framlet framlet
complete -F _pdp11sim pdp11sim
