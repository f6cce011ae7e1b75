#pragma once
// The files a run reads, kept so that none of the run's outputs replaces
// one: an output at an input's path, or at a path that leads to the same
// file (the same device and inode, whatever links or other names lead
// there), would lose the user's input once the run puts its outputs in
// place. A host program notes its inputs as it learns them and asks about
// each output before it writes anything.
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

class HOST_RUN_INPUTS {
public:
    // Notes `path`, which the run reads as `what` (how a message names it,
    // with the path: "the design file (--design d.design)"). An empty path
    // is none; a path that names nothing is kept by its path alone.
    void add(const std::string& path, const std::string& what);

    // "" when the output at `output` is none of the inputs; else, naming
    // the output as `label` names it ("--out ", "the statistics report "),
    // what it is and what to do: "<label><full path>: is <what>, which the
    // run reads; writing there would replace it. <advice>".
    std::string refusal(const std::string& output, const std::string& label, const std::string& advice) const;

private:
    struct INPUT {
        std::string full;  // the normalised full path
        std::string what;
        bool there = false;  // the file was there: its identity below
        std::pair<dev_t, ino_t> object{};
    };
    std::vector<INPUT> m_inputs;
};
