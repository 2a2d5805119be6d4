#include "pdp11/dlv11.h"

namespace {

bool wants(uint16_t csr) {
    return (csr & Dlv11::CSR_DONE) && (csr & Dlv11::CSR_IE);
}

// A request is made when done-and-enabled becomes true and dropped when it
// becomes false; acknowledge drops it in between.
void edge(QbusInterrupts* irq, int source, uint16_t old_csr, uint16_t new_csr) {
    if (wants(new_csr) && !wants(old_csr)) irq->raise(source);
    if (!wants(new_csr)) irq->clear(source);
}

}  // namespace

void Dlv11::update_requests(uint16_t old_rcsr, uint16_t old_xcsr) {
    edge(irq_, rx_source_, old_rcsr, regs_[RCSR]);
    edge(irq_, tx_source_, old_xcsr, regs_[XCSR]);
}

void Dlv11::reset(const uint16_t* power_up) {
    for (int i = 0; i < 4; ++i)
        regs_[i] = power_up[i];
    irq_->clear(rx_source_);
    irq_->clear(tx_source_);
}

void Dlv11::receive(uint8_t c) {
    uint16_t old_rcsr = regs_[RCSR];
    uint16_t status = (old_rcsr & CSR_DONE) ? uint16_t(RBUF_ERROR | RBUF_OVERRUN) : uint16_t(0);
    regs_[RBUF] = uint16_t(status | c);
    regs_[RCSR] = uint16_t(old_rcsr | CSR_DONE);
    update_requests(old_rcsr, regs_[XCSR]);
}

void Dlv11::line_took() {
    if (in_flight_ > 0) --in_flight_;
    if (in_flight_ > 0) return;
    uint16_t old_xcsr = regs_[XCSR];
    regs_[XCSR] = uint16_t(old_xcsr | CSR_DONE);
    update_requests(regs_[RCSR], old_xcsr);
}

void Dlv11::after_read(int reg) {
    if (reg != RBUF) return;
    uint16_t old_rcsr = regs_[RCSR];
    regs_[RCSR] = uint16_t(old_rcsr & ~CSR_DONE);
    update_requests(old_rcsr, regs_[XCSR]);
}

void Dlv11::after_write(int reg, uint16_t old_value, uint16_t data, bool low_byte,
                        uint64_t now_ns) {
    // The enables are stored already: a request follows an enable set while
    // the condition holds, and goes with an enable cleared.
    if (reg == RCSR) edge(irq_, rx_source_, old_value, regs_[RCSR]);
    if (reg == XCSR) edge(irq_, tx_source_, old_value, regs_[XCSR]);
    if (reg != XBUF || !low_byte) return;
    uint16_t old_xcsr = regs_[XCSR];
    if (!(old_xcsr & CSR_DONE)) return;  // busy: the character is lost
    if (!line_) return;                  // nothing wired: ready again at once
    ++in_flight_;
    regs_[XCSR] = uint16_t(old_xcsr & ~CSR_DONE);
    update_requests(regs_[RCSR], old_xcsr);
    line_->console_send(uint8_t(data & 0377), now_ns);
}
