// Text files read as DOS text mode reads them: CR LF comes back as LF, and a
// Ctrl-Z (0x1A) ends the file.  Everything else passes unchanged, so files
// written on DOS, Windows, RT-11 or Unix read the same.  The result is an
// ordinary FILE* for fgets/fscanf/getc; close it with fclose.
#pragma once

#include <cstdio>

// Opens path for reading in text mode; nullptr (errno set) when it cannot be
// opened.
FILE* host_fopen_text(const char* path);

// Wraps an open binary stream (e.g. stdin) in a text-mode reader.  Closing
// the result does not close the wrapped stream.
FILE* host_text_stream(FILE* binary);
