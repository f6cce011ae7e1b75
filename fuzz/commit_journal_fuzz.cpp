// The commit journals a process that died leaves for the next run: the
// reader on arbitrary bytes, and the check of what a journal it takes may
// touch. A journal the check allows acts only inside its folder: the
// journal's own folder for the files of an output set (by their names),
// the output folder for a folder's commit, which stages its files in the
// folder that holds its journal. Nothing is replayed: the paths are only
// looked at.
#include "common/fuzz_support.h"
#include "outputset/outputset.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::string k_folder = "/nonexistent-fuzz-folder/out";

bool inside(const std::string& path)
{
    const std::string normal = std::filesystem::path(path).lexically_normal().string();
    return normal.compare(0, k_folder.size() + 1, k_folder + "/") == 0 && normal.size() > k_folder.size() + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        std::string path = k_folder + "/.a.sof.4242-1.journal";
        FIO_COMMIT_JOURNAL journal;
        std::string error;
        if (!fio_parse_commit_journal(path, fuzz::text(data, size), journal, error)) return;
        // A folder's journal lies in the staging folder its commit removes.
        std::string staging;
        if (journal.kind == FIO_COMMIT_FOLDER) {
            for (const FIO_COMMIT_STEP& step : journal.steps)
                if (step.kind == FIO_COMMIT_STEP::REMOVE_TREE) staging = step.from;
            if (staging.empty()) staging = "stage";
            path = k_folder + "/" + staging + "/.journal";
        }
        if (!fio_commit_journal_refusal(journal, path, k_folder).empty()) return;
        const auto staged = [&](const std::string& p) {
            return p == staging || p.compare(0, staging.size() + 1, staging + "/") == 0;
        };
        for (const FIO_COMMIT_STEP& step : journal.steps) {
            // A folder's commit stages its files: it takes new ones from its
            // staging folder, sets the files it replaces aside into it, changes
            // nothing else inside it and removes no file by itself.
            if (journal.kind == FIO_COMMIT_FOLDER) {
                if (step.kind == FIO_COMMIT_STEP::REMOVE_FILE) std::abort();
                if (step.kind == FIO_COMMIT_STEP::PLACE && (!staged(step.from) || staged(step.to))) std::abort();
                if (step.kind == FIO_COMMIT_STEP::ASIDE && (!staged(step.to) || staged(step.from))) std::abort();
                if ((step.kind == FIO_COMMIT_STEP::MAKE_FOLDER || step.kind == FIO_COMMIT_STEP::REMOVE_FOLDER) &&
                    staged(step.from))
                    std::abort();
            }
            for (const std::string* p : {&step.from, &step.to, &step.previous}) {
                if (p->empty()) continue;
                // A journal of files names files of its folder (the first
                // form by their full paths), a folder's journal paths in it.
                const bool full_path = journal.kind == FIO_COMMIT_FILES && journal.version < 2;
                const std::string full = full_path ? *p : k_folder + "/" + *p;
                if (!inside(full)) std::abort();
                if (journal.kind == FIO_COMMIT_FILES && !full_path && p->find('/') != std::string::npos) std::abort();
            }
        }
    });
    return 0;
}
