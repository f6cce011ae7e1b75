#include "bitforge/scripting/asm2_url.h"

#include "bitforge/scripting/asm2_pattern_set.h"

#include <memory>
#include <string>

const char* const kAsm2DurlHelpAddress = "docs/ARCHITECTURE.md (scripting, DURL queries)";

namespace {

class ASM2_URL_PRINTER final : public ASM2_IURL_PRINTER {
public:
    explicit ASM2_URL_PRINTER(ASM2_ISTATE& state)
        : m_state(&state),
          m_patterns(asm2_create_ipattern_set()),
          m_no_match(*this),
          m_help(std::string("See ") + kAsm2DurlHelpAddress + " for DURL examples")
    {
        m_patterns->set_no_match_action(&m_no_match);
    }

    // The state the queries read.
    ASM2_ISTATE& get_state() const { return *m_state; }

    bool print(std::ostream& out, const char* query) override
    {
        m_out = &out;
        m_query = query != nullptr ? query : "";
        return m_patterns->dispatch(m_query);
    }

private:
    class NO_MATCH final : public ASM2_IACTION {
    public:
        explicit NO_MATCH(ASM2_URL_PRINTER& printer) : m_printer(printer) {}
        void execute(ASM2_IMATCH&) override { m_printer.print_no_match(); }

    private:
        ASM2_URL_PRINTER& m_printer;
    };

    void print_no_match()
    {
        *m_out << "print(" << m_query << ") failed to find a matching pattern\n"
               << "Available Patterns:\n"
               << m_help << "\n";
    }

    ASM2_ISTATE* m_state;  // not owned
    std::ostream* m_out = nullptr;
    const char* m_query = "";
    std::unique_ptr<ASM2_IPATTERN_SET> m_patterns;
    NO_MATCH m_no_match;
    std::string m_help;
};

}  // namespace

ASM2_IURL_PRINTER* asm2_url_printer_new(ASM2_ISTATE& state) { return new ASM2_URL_PRINTER(state); }
