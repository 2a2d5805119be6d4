// The 8259 pair on its own: edge triggering, masking, priority, EOI,
// cascading and the command ports.
#include "pc/pic.h"

#include <gtest/gtest.h>

namespace {

class PicTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pic.reset();
        pic.write(0x21, 0x00);  // every master line enabled
    }
    PicPair pic;
};

TEST_F(PicTest, BiosMasksAndVectors) {
    PicPair fresh;
    fresh.reset();
    EXPECT_EQ(fresh.read(0x21), PicPair::MASTER_MASK);
    EXPECT_EQ(fresh.read(0xA1), PicPair::SLAVE_MASK);
    EXPECT_EQ(fresh.master.vector_base(), 0x08);
    EXPECT_EQ(fresh.slave.vector_base(), 0x70);
}

TEST_F(PicTest, RisingEdgeRequestsOnceUntilTheLineFallsAndRisesAgain) {
    pic.set_irq(4, true);
    EXPECT_EQ(pic.read(0x20), 0x10);  // IRR (OCW3 default)
    EXPECT_EQ(pic.acknowledge(), 0x0C);
    EXPECT_EQ(pic.master.isr(), 0x10);
    pic.write(0x20, 0x20);
    EXPECT_EQ(pic.master.isr(), 0);
    // Still high: no new request.
    EXPECT_EQ(pic.acknowledge(), -1);
    pic.set_irq(4, false);
    pic.set_irq(4, true);
    EXPECT_EQ(pic.acknowledge(), 0x0C);
}

TEST_F(PicTest, RequestAlreadyHighWhenUnmaskedGivesNothingUntilItFallsAndRises) {
    pic.write(0x21, 0x10);
    pic.set_irq(4, true);
    EXPECT_FALSE(pic.pending());
    pic.write(0x21, 0x00);
    EXPECT_FALSE(pic.pending());
    pic.set_irq(4, false);
    pic.set_irq(4, true);
    EXPECT_EQ(pic.acknowledge(), 0x0C);
}

TEST_F(PicTest, MaskingHoldsALatchedRequestAndAFallingLineWithdrawsIt) {
    pic.set_irq(3, true);
    pic.write(0x21, 0x08);
    EXPECT_FALSE(pic.pending());
    pic.write(0x21, 0x00);
    EXPECT_EQ(pic.acknowledge(), 0x0B);
    pic.write(0x20, 0x20);
    pic.set_irq(3, false);
    pic.set_irq(3, true);
    pic.set_irq(3, false);  // dropped before it was taken
    EXPECT_FALSE(pic.pending());
}

TEST_F(PicTest, FixedPriorityWithInServiceBlockingEqualAndLowerLines) {
    pic.set_irq(4, true);
    pic.set_irq(3, true);
    EXPECT_EQ(pic.acknowledge(), 0x0B);  // 3 before 4
    EXPECT_EQ(pic.acknowledge(), -1);    // 4 waits for the EOI of 3
    pic.set_irq(1, true);
    EXPECT_EQ(pic.acknowledge(), 0x09);  // a higher line nests
    pic.write(0x20, 0x20);               // non-specific EOI ends the highest: 1
    EXPECT_EQ(pic.master.isr(), 0x08);
    pic.write(0x20, 0x63);  // specific EOI of 3
    EXPECT_EQ(pic.master.isr(), 0x00);
    EXPECT_EQ(pic.acknowledge(), 0x0C);
}

TEST_F(PicTest, SlaveCascadesThroughMasterLineTwo) {
    pic.write(0xA1, 0xFD);  // line 9 enabled
    pic.set_irq(9, true);
    EXPECT_EQ(pic.master.irr() & 0x04, 0x04);
    EXPECT_EQ(pic.acknowledge(), 0x71);
    EXPECT_EQ(pic.master.isr(), 0x04);
    EXPECT_EQ(pic.slave.isr(), 0x02);
    pic.write(0xA0, 0x20);
    pic.write(0x20, 0x20);
    EXPECT_EQ(pic.master.isr() | pic.slave.isr(), 0);
    // Masked on the slave: nothing reaches the master.
    pic.set_irq(9, false);
    pic.write(0xA1, 0xFF);
    pic.set_irq(9, true);
    EXPECT_FALSE(pic.pending());
    // Masking the cascade line on the master holds slave requests back.
    pic.set_irq(9, false);
    pic.write(0xA1, 0xFD);
    pic.write(0x21, 0x04);
    pic.set_irq(9, true);
    EXPECT_FALSE(pic.pending());
}

TEST_F(PicTest, CommandPortsReadIrrIsrAndMaskAndTakeAnInitialisation) {
    pic.set_irq(5, true);
    pic.set_irq(6, true);
    pic.acknowledge();
    pic.write(0x20, 0x0B);  // OCW3: read ISR
    EXPECT_EQ(pic.read(0x20), 0x20);
    pic.write(0x20, 0x0A);  // OCW3: read IRR
    EXPECT_EQ(pic.read(0x20), 0x40);
    pic.write(0x21, 0x5A);
    EXPECT_EQ(pic.read(0x21), 0x5A);
    // ICW1 (edge, cascade, ICW4), ICW2 vector base, ICW3, ICW4.
    pic.write(0x20, 0x11);
    pic.write(0x21, 0x50);
    pic.write(0x21, 0x04);
    pic.write(0x21, 0x01);
    EXPECT_EQ(pic.master.vector_base(), 0x50);
    EXPECT_EQ(pic.read(0x21), 0x00);
    pic.write(0x21, 0xEF);  // OCW1 again after the sequence
    pic.set_irq(4, false);
    pic.set_irq(4, true);
    EXPECT_EQ(pic.acknowledge(), 0x54);
}

}  // namespace
