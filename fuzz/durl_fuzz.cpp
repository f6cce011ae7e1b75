// A DURL query dispatched through a pattern set holding the printer's 33
// path patterns, each with a recording action. Besides running clean, the
// outcome must hold together: a winner's match has one token of each kind
// per placeholder of its pattern and scores the query's whole length, and
// the winner is the first pattern that matches the query on its own.
// Then the query goes to the scripting state's real printer over the sample
// databases, with the sample SOF open as handle 0; an internal error there
// is an expected rejection.
#include "bitforge/scripting/asm2_pattern_set.h"
#include "bitforge/scripting/asm2_state.h"
#include "common/fuzz_support.h"
#include "common/sample_part.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kPatterns[] = {
    "/devices",
    "/parts",
    "/devices/~S",
    "/devices/~S/blocks",
    "/devices/~S/dimensions",
    "/devices/~S/info",
    "/devices/~S/json",
    "/devices/~S/parts",
    "/devices/~S/~S",
    "/devices/~S/~S/attributes",
    "/devices/~S/~S/bits",
    "/devices/~S/~S/uids",
    "/devices/~S/~S/aliases",
    "/devices/~S/~S/abits",
    "/devices/~S/~S",
    "/devices/~S/~S/addrs",
    "/devices/~S/~S/addrs/~A",
    "/devices/~S/~S/~I/~I",
    "/devices/~S/~S/~I",
    "/devices/~S/~S/~I/~I/~S/~I/~I",
    "/devices/~S/~S/~I/~I/~S/~I",
    "/sof/~I",
    "/sof/~I/~S",
    "/sof/~I/~S/attributes",
    "/sof/~I/~S/attributes/~A",
    "/sof/~I/~S/bits",
    "/sof/~I/~S/bits/~A",
    "/sof/~I/~S/~I/~I",
    "/sof/~I/~S/~I",
    "/sof/~I/~S/~I/~I/~S/~I/~I",
    "/sof/~I/~S/~I/~I/~S/~I",
    "/metadata/~I",
    "/metadata/~I/~S",
};
constexpr int kCount = static_cast<int>(sizeof kPatterns / sizeof kPatterns[0]);
static_assert(kCount == 33);

struct RECORD final : ASM2_IACTION {
    void execute(ASM2_IMATCH& match) override
    {
        ran = true;
        score = match.score;
        strings = match.strings.size();
        integers = match.integers.size();
    }
    bool ran = false;
    std::int32_t score = 0;
    std::size_t strings = 0;
    std::size_t integers = 0;
};

std::size_t placeholders(const char* pattern)
{
    std::size_t n = 0;
    for (const char* p = pattern; *p != '\0'; ++p)
        if (*p == '~') ++n;
    return n;
}

void check(bool condition)
{
    if (!condition) std::abort();
}

// Registers the sample databases once per process and opens the sample
// SOF as handle 0: a device of the Varlo sample part with one CRAM bit set,
// written to a stream and read back.
struct SAMPLE_SOF {
    std::unique_ptr<fuzz::SAMPLE_PART> part{fuzz::load_sample_part("vx100f25a1")};
    ASM2_ISCRIPTING0::HANDLE handle = open();

    static ASM2_ISCRIPTING0::HANDLE open()
    {
        ASM2_ISTATE& state = asm2_get_istate();
        state.close_all();
        const ASM2_ISCRIPTING0::HANDLE written = state.open_part("vx100f25a1");
        state.set_bit_at_address_cram(written, 1, 0, true);
        std::stringstream bytes;
        if (!state.write_sof_stream(written, bytes)) std::abort();
        state.close_all();
        const ASM2_ISCRIPTING0::HANDLE opened = state.open_sof_stream(bytes);
        if (opened != 0) std::abort();
        return opened;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A query is a C string: it ends at the first NUL.
    const std::string input = fuzz::text(data, size);
    const char* query = input.c_str();
    fuzz::run([&] {
        RECORD actions[kCount];
        RECORD none;
        std::unique_ptr<ASM2_IPATTERN_SET> set(asm2_create_ipattern_set());
        for (int i = 0; i < kCount; ++i) set->add_pattern(kPatterns[i], &actions[i]);
        set->set_no_match_action(&none);
        const bool matched = set->dispatch(query);

        // Each pattern on its own.
        int first = -1;
        for (int i = 0; i < kCount && first < 0; ++i) {
            RECORD alone;
            std::unique_ptr<ASM2_IPATTERN_SET> one(asm2_create_ipattern_set());
            one->add_pattern(kPatterns[i], &alone);
            if (one->dispatch(query)) first = i;
        }
        check(matched == (first >= 0));
        check(none.ran == !matched);
        for (int i = 0; i < kCount; ++i) check(actions[i].ran == (i == first));
        if (matched) {
            const RECORD& r = actions[first];
            check(r.score == static_cast<std::int32_t>(std::strlen(query)));
            check(r.strings == placeholders(kPatterns[first]) && r.integers == r.strings);
        } else {
            check(none.score == -1 && none.strings == 0 && none.integers == 0);
        }
    });
    fuzz::run([&] {
        static SAMPLE_SOF sample;
        (void)sample;
        std::ostringstream out;
        asm2_get_iscripting0().print_to_stream(out, query);
    });
    return 0;
}
