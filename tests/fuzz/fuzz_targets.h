// The fuzz targets' entry points as the regression test links them.
#pragma once

#include <cstddef>
#include <cstdint>

using FuzzEntry = int (*)(const uint8_t* data, size_t size);

// These match FuzzEntry, so a caller can reach one through a pointer and pass the input as data
// and size.
int fuzz_console_ini(const uint8_t* data, size_t size);
int fuzz_device_db(const uint8_t* data, size_t size);
int fuzz_map_log(const uint8_t* data, size_t size);
int fuzz_dump_file(const uint8_t* data, size_t size);
int fuzz_listing(const uint8_t* data, size_t size);
int fuzz_upload_file(const uint8_t* data, size_t size);
int fuzz_key_decoder(const uint8_t* data, size_t size);
int fuzz_odt_pump(const uint8_t* data, size_t size);
int fuzz_odt_exchange(const uint8_t* data, size_t size);
// An empty input returns 0 before data is read, because the first byte picks the encoding.
int fuzz_xfer_frames(const uint8_t* data, size_t size);
