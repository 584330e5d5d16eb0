// Helpers for the reader's own tests: a window opened on a few bytes, a parse of Gerber text
// whose context can be looked at before it is torn down, and a drawing for direct calls.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Common/reader.h"
#include "cli/inspect.h"
#include "ostrand/ostrand_ext.h"
#include "pellumin/pellumin_ext.h"
#include "tests/support/fixtures.h"

namespace reader {

// An input window on `bytes`, before the first advance.
struct Window {
    ReaderContext context;
    int32_t handle = -1;

    explicit Window(const std::string& bytes) {
        std::memset(&context, 0, sizeof context);
        handle = ostFileOpen(fixture::WriteTemp(bytes).c_str(), kOstOpenRead, kOstPermRead);
        ResetGraphicsState(&context.state, 0);
        EXPECT_EQ(OpenInput(&context, handle), 1);
    }
    ~Window() {
        ReaderTeardown(&context);
        ostFileClose(handle);
    }
    InputBuffer* input() { return &context.input; }
    // Advances `count` times and returns the last character read.
    uint8_t Advance(int count) {
        uint8_t c = 0;
        for (int i = 0; i < count; i++) c = NextChar(input());
        return c;
    }
};

// ParseFile on `text` with a drawing of the reader's own; the context stays until destruction.
struct Parse {
    ReaderContext context;
    int32_t handle = -1;
    int32_t result = 0;

    explicit Parse(const std::string& text, int32_t emit = 0) {
        std::memset(&context, 0, sizeof context);
        context.ownsDrawing = 1;
        context.emitFlag = emit;
        handle = ostFileOpen(fixture::WriteTemp(text).c_str(), kOstOpenRead, kOstPermRead);
        result = ParseFile(&context, handle);
    }
    ~Parse() {
        ReaderTeardown(&context);
        ostFileClose(handle);
    }
    const GraphicsState& state() const { return context.state; }
};

// Gerber text and the current point its parse leaves behind.
struct EndPointCase {
    const char* name;
    const char* text;
    double x, y;
};

// Parses every case: each must end without an error, at its point.
inline void ExpectEndPoints(const std::vector<EndPointCase>& cases) {
    for (const EndPointCase& c : cases) {
        SCOPED_TRACE(c.name);
        Parse parse(c.text);
        EXPECT_GE(parse.result, 0);
        EXPECT_NEAR(parse.state().currentX, c.x, 1e-12);
        EXPECT_NEAR(parse.state().currentY, c.y, 1e-12);
    }
}

// Checks that a test leaves no kernel block behind.
class ReaderTest : public testing::Test {
protected:
    void SetUp() override {
        ostxClearFaults();
        baseline_ = ostxOutstandingBlocks();
    }
    void TearDown() override {
        ostxClearFaults();
        EXPECT_EQ(ostxOutstandingBlocks(), baseline_);
    }

private:
    int64_t baseline_ = 0;
};

// A fresh drawing without layers and a graphics state at its start values, for tests that call
// the emitter and the operations directly; checks on the way out that nothing was left allocated.
class DrawingTest : public testing::Test {
protected:
    PelDrawing drawing{};
    GraphicsState state{};
    int64_t blocksBefore = 0;

    void SetUp() override {
        blocksBefore = ostxOutstandingBlocks();
        ASSERT_EQ(pelInitDrawing(&drawing), 1);
        ResetGraphicsState(&state, 1);
    }
    void TearDown() override {
        pelFreeDrawing(&drawing);
        ostxClearFaults();
        pelxClearFaults();
        EXPECT_EQ(ostxOutstandingBlocks(), blocksBefore);
    }
    std::vector<InspectedObject> Objects() { return InspectDrawing(&drawing).objects; }
};

}  // namespace reader
