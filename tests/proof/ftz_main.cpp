// The behaviour tests with flush-to-zero and denormals-are-zero set by the
// caller, as a host that runs its audio thread that way would; a listener
// checks after every test that the modes are still set.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdio>

namespace {
constexpr unsigned Modes = 0x8040;  // FTZ | DAZ

bool modesLost = false;

class KeepModes : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo& info) override {
        if ((_mm_getcsr() & Modes) != Modes) {
            std::printf("%s left the floating-point modes changed\n", info.name());
            modesLost = true;
            _mm_setcsr(_mm_getcsr() | Modes);
        }
    }
};
}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    _mm_setcsr(_mm_getcsr() | Modes);
    testing::UnitTest::GetInstance()->listeners().Append(new KeepModes);
    const int failed = RUN_ALL_TESTS();
    return failed != 0 || modesLost ? 1 : 0;
}
