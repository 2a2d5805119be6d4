// What a disk controller of the simulated PDP-11 reaches memory with: word
// transfers at physical bus addresses, as its DMA cycles do.
#pragma once

#include <cstdint>

class DiskDma {
  public:
    virtual ~DiskDma() = default;
    // false: no memory answers at that address (non-existent memory).
    virtual bool dma_read(uint32_t address, uint16_t* value) = 0;
    virtual bool dma_write(uint32_t address, uint16_t value) = 0;
};
