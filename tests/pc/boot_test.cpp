// pc_boot: wiring the COM ports from KELMO_COM1..4.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lines/line_script.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace {

// Stands in for the simulated PDP-11: "bad" options are refused.
std::unique_ptr<LineBackend> fake_sim(const std::string& options, std::string* error) {
    // The error text is set only on refusal. The null return is what marks the failure, and
    // pc_boot prints the text after the variable's name.
    if (options.find("bad") != std::string::npos) {
        *error = "unknown option \"" + options + "\"";
        return nullptr;
    }
    return std::make_unique<ScriptedLine>();
}

class BootTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // In this style each death test runs the test program again for its child, so SetUp is
        // repeated there before the exiting statement.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Settings from the shell that runs the tests would otherwise change the wiring.
        for (const char* v : {"KELMO_COM1", "KELMO_COM2", "KELMO_COM3", "KELMO_COM4"})
            unsetenv(v);
        pc_set_sim_factory(fake_sim);
    }
    void TearDown() override {
        for (const char* v : {"KELMO_COM1", "KELMO_COM2", "KELMO_COM3", "KELMO_COM4"})
            unsetenv(v);
        // The factory and the machine are global to the process, so both are put back for the
        // tests that follow.
        pc_set_sim_factory(nullptr);
        pc_reset(PcConfig{});
    }
};

TEST_F(BootTest, UnsetWiresComOneAndTwoToTheSimulatedMachine) {
    pc_boot("kelmo");
    EXPECT_NE(pc_uart(0), nullptr);
    EXPECT_NE(pc_uart(1), nullptr);
    EXPECT_EQ(pc_uart(2), nullptr);
    EXPECT_EQ(pc_uart(3), nullptr);
    EXPECT_EQ(peek(0x40, 0), 0x3F8);
    EXPECT_EQ(peek(0x40, 2), 0x2F8);
    EXPECT_EQ((peek(0x40, 0x10) >> 9) & 7, 2);
}

// COM3 is the only port wired, as COM4 is unset and gets no default. Its address 0x3E8 therefore
// moves to the first table entry, while pc_uart still counts by port number.
TEST_F(BootTest, NoneAndSimWithOptionsAndTheBiosTableWithoutGaps) {
    setenv("KELMO_COM1", "none", 1);
    setenv("KELMO_COM2", "none", 1);
    setenv("KELMO_COM3", "sim:bits=22,mmu=1", 1);
    pc_boot("kelmo");
    EXPECT_EQ(pc_uart(0), nullptr);
    EXPECT_NE(pc_uart(2), nullptr);
    EXPECT_EQ(peek(0x40, 0), 0x3E8);
    EXPECT_EQ(peek(0x40, 2), 0);
    EXPECT_EQ((peek(0x40, 0x10) >> 9) & 7, 1);
}

TEST_F(BootTest, ValuesThatCannotBeUsedEndTheProgramNamingTheVariable) {
    const struct {
        const char* var;
        const char* value;
        const char* message;
    } cases[] = {
        {"KELMO_COM2", "sim:bad", "^kelmo: KELMO_COM2: unknown option \"bad\"\n"},
        {"KELMO_COM1", "", "^kelmo: KELMO_COM1: empty value\n"},
        {"KELMO_COM4", "bogus", "^kelmo: KELMO_COM4: .+\n"},
        {"KELMO_COM3", "/nonexistent/tty", "^kelmo: KELMO_COM3: .+\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.var);
        setenv(c.var, c.value, 1);
        // The exit happens in a child process, so the loop goes on here. The pattern is matched
        // against the child's standard error.
        EXPECT_EXIT(pc_boot("kelmo"), ::testing::ExitedWithCode(1), c.message);
        // A bad value left set could end the next case early under the wrong name.
        unsetenv(c.var);
    }
}

// COM1 is left unset and so asks for the simulated machine by default. The other program name
// shows that the message prefix comes from the argument.
TEST_F(BootTest, SimWithoutAFactoryIsAnError) {
    pc_set_sim_factory(nullptr);
    setenv("KELMO_COM2", "none", 1);
    EXPECT_EXIT(pc_boot("vostix"), ::testing::ExitedWithCode(1),
                "^vostix: KELMO_COM1: .*simulated");
}

}  // namespace
