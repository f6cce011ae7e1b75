/*
 * Turns a text-format protobuf project file into an FWHOST_PROJECT whose design and assignments
 * paths point at files found on disk. Loading reads the whole file under a size limit and hands
 * the text to parsing, which checks the fields first and looks files up only once the fields pass.
 * The first failure puts its text in `error` and gives null, so a caller gets either a complete
 * project or none.
 */
#include "hostprog/tcl/fwhost_project.h"

#include "basekit/text_positions.h"
#include "hostprog/tcl/fwhost_project.pb.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

// A plain file name: letters, digits, '.', '_' and '-', not starting with
// '.', so it names a file in the folder it is looked up in and nothing else.
bool is_plain_name(const std::string& name)
{
    // The leading-dot test also refuses "." and "..". As '/' is not an allowed character, a value
    // such as "../x.sof" cannot step out of the folder it is joined to.
    if (name.empty() || name.size() > 255 || name[0] == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool is_file(const std::filesystem::path& path)
{
    // The error-code overload does not throw: a path that cannot be examined counts as no file,
    // and resolve moves on to the fallback folder.
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

// Holds references only, so it must not outlive the text, tree and message of the parse that
// builds it.
struct READER {
    const std::string& file;
    std::string& error;
    const TEXT_AT& at;
    const fwhost::Project& message;

    // Gives false so that plain and resolve can return the refusal directly; fwhost_parse_project
    // drops that value with a comma and returns null.
    bool fail(const char* field, const std::string& text)
    {
        error = file + ":" + std::to_string(at.line_of(message, field)) + ": " + text;
        return false;
    }

    // A plain name given in `field`; `what` names it in the refusal.
    bool plain(const char* field, const std::string& value, const char* what)
    {
        if (is_plain_name(value)) return true;
        return fail(field, std::string(what) + " '" + msg_input_excerpt(value) +
                               "' is not a plain file name (letters, digits, '.', '_', '-'; not starting with '.')");
    }

    // The path of the plain name `value`: in `folder`, else in
    // `folder/../<fallback>`.
    bool resolve(const char* field, const std::string& value, const std::filesystem::path& folder,
                 const char* fallback, std::string& path)
    {
        // For the file "proj/a.txt" and the design "d.bin" this tries "proj/d.bin", then
        // "proj/../designs/d.bin". The copy beside the project file wins when both exist, and
        // `path` stays unchanged when neither does.
        const std::filesystem::path here = folder / value;
        const std::filesystem::path there = folder / ".." / fallback / value;
        if (is_file(here))
            path = here.string();
        else if (is_file(there))
            path = there.string();
        else
            return fail(field, std::string(field) + " file '" + value + "' is found neither in " + folder.string() +
                                   " nor in " + (folder / ".." / fallback).string());
        return true;
    }
};

}  // namespace

std::unique_ptr<FWHOST_PROJECT> fwhost_parse_project(const std::string& text, const std::string& file,
                                                     std::string& error)
{
    fwhost::Project message;
    google::protobuf::TextFormat::Parser parser;
    TEXT_FIRST_ERROR errors;
    google::protobuf::TextFormat::ParseInfoTree tree;
    parser.RecordErrorsTo(&errors);
    // Has to be set before parsing: the tree filled here is what line_of later uses to place a
    // refused field.
    parser.WriteLocationsTo(&tree);
    // Messages nested deeper than this fail the parse rather than recursing further.
    parser.SetRecursionLimit(8);
    if (!parser.ParseFromString(text, &message)) {
        error = file + ":" + (errors.first.empty() ? std::string("1: not a project") : errors.first);
        return nullptr;
    }
    const TEXT_AT at{&tree, 1};
    READER r{file, error, at, message};
    if (message.name().empty()) return r.fail("name", "the project has no name"), nullptr;
    if (message.name().size() > 255) return r.fail("name", "the project's name is longer than 255 bytes"), nullptr;
    // Leaving the field out is allowed and keeps the optional unset; giving it as an empty string
    // is refused.
    if (message.has_active_revision() && message.active_revision().empty())
        return r.fail("active_revision", "the active revision is empty"), nullptr;
    if (message.part().empty()) return r.fail("part", "the project names no part"), nullptr;
    if (message.part().size() > 255) return r.fail("part", "the part's name is longer than 255 bytes"), nullptr;
    // An empty value is not a plain name, so these two checks also make the design and the SOF
    // mandatory; the assignments may be left empty.
    if (!r.plain("design", message.design(), "the design")) return nullptr;
    if (!r.plain("sof", message.sof(), "the SOF")) return nullptr;
    if (!message.assignments().empty() && !r.plain("assignments", message.assignments(), "the assignments"))
        return nullptr;

    auto project = std::make_unique<FWHOST_PROJECT>();
    project->file = file;
    project->name = message.name();
    if (message.has_active_revision()) project->active_revision = message.active_revision();
    project->part = message.part();
    project->part_line = at.line_of(message, "part");
    // Kept as a bare name and not looked up, since the SOF is an output that need not exist yet.
    project->sof = message.sof();
    std::filesystem::path folder = std::filesystem::path(file).parent_path();
    // A bare "a.txt" has an empty parent path; "." gives the refusal text of resolve a folder to
    // name.
    if (folder.empty()) folder = ".";
    if (!r.resolve("design", message.design(), folder, "designs", project->design)) return nullptr;
    if (!message.assignments().empty() &&
        !r.resolve("assignments", message.assignments(), folder, "assignments", project->assignments))
        return nullptr;
    return project;
}

std::unique_ptr<FWHOST_PROJECT> fwhost_load_project(const std::string& path, std::string& error)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = path + ": not a readable project file";
        return nullptr;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = path + ": not a readable project file";
        return nullptr;
    }
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    bool too_large = false;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        text.append(buffer, got);
        // Tested after each block, so `text` never exceeds the limit by more than one buffer. A
        // file of exactly 65536 bytes is accepted, and one byte more is refused before parsing.
        if (text.size() > kFwhostProjectMaxBytes) {
            too_large = true;
            break;
        }
    }
    // A zero from fread means either end of file or an error, and the error flag must be read
    // before fclose ends the stream.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (too_large) {
        error = path + ":1: the project file is larger than " + std::to_string(kFwhostProjectMaxBytes) + " bytes";
        return nullptr;
    }
    if (failed) {
        error = path + ": not a readable project file";
        return nullptr;
    }
    return fwhost_parse_project(text, path, error);
}
