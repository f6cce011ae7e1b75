// sectionfile_layout <layout text> <layout file>
//
// Reads the text form of a layout description, checks it as the
// programming-file layer will, and writes the binary layout file.
#include "sectionfile/pof_sectors.h"
#include "sectionfile/pof_smh.h"
#include "outputset/outputset.h"
#include "pathworks/pathworks.h"
#include "sectionfile/sectionfile.pb.h"
#include "tools/tool_support.h"

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>

namespace {

// Parses the layout text into one protobuf message, serialises it, and has the programming-file
// factory read back those same bytes before they are written, so input that fails a check never
// reaches the output path. Parser errors go to standard error through the collector declared here,
// and main then returns 1.
class ERROR_PRINTER final : public google::protobuf::io::ErrorCollector {
public:
    explicit ERROR_PRINTER(std::string file) : m_file(std::move(file)) {}
    void AddError(int line, int column, const std::string& message) override
    {
        std::cerr << m_file << ":" << line + 1 << ":" << column + 1 << ": " << message << "\n";
    }

private:
    std::string m_file;
};

}  // namespace

int main(int argc, char** argv)
{
    const TOOL_INFO tool = {"sectionfile_layout", "sectionfile_layout <layout text> <layout file>"};
    // Help is looked for in every argument first, so "-x --help" prints the usage instead of
    // refusing "-x".
    for (int i = 1; i < argc; ++i)
        if (tool_is_help(argv[i])) return tool_help(tool);
    // A path that begins with '-' is refused here as well; written as "./-name" it passes.
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-') return tool_usage_error(tool, std::string("unknown option ") + argv[i]);
    if (argc != 3) return tool_usage_error(tool, "expected two arguments");
    if (argv[1][0] == '\0') return tool_usage_error(tool, tool_empty_path("the layout text"));
    if (argv[2][0] == '\0') return tool_usage_error(tool, tool_empty_path("the layout file"));
    if (const std::string folder = fio_folder_refusal(argv[1]); !folder.empty()) return tool_fail(tool, folder);
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << argv[1] << ": cannot be read\n";
        return 1;
    }
    // The parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    sectionfile_pb::LAYOUT layout;
    google::protobuf::TextFormat::Parser parser;
    ERROR_PRINTER errors(argv[1]);
    // The parser keeps only the pointer, so the collector must outlive the parse.
    parser.RecordErrorsTo(&errors);
    // No message is needed here, as the collector has already printed the errors.
    if (!parser.ParseFromString(text, &layout)) return 1;

    std::string bytes;
    if (!layout.SerializeToString(&bytes)) {
        std::cerr << argv[1] << ": the layout cannot be serialised\n";
        return 1;
    }
    std::string error;
    std::unique_ptr<POF_ILAYOUT> parsed(pof_get_io_factory()->parse_layout(bytes, true, &error));
    if (parsed == nullptr) {
        std::cerr << argv[1] << ": " << error << "\n";
        return 1;
    }
    // An SMH description is also read as one.
    if (layout.kind() == "smh" &&
        std::unique_ptr<POF_ISMH_DESCRIPTION>(pof_get_io_factory()->parse_smh_description(bytes, 1, &error)) == nullptr) {
        std::cerr << argv[1] << ": " << error << "\n";
        return 1;
    }

    const std::filesystem::path out_path(argv[2]);
    // A bare file name such as "a.bin" has an empty parent path, so there is no folder to create.
    if (out_path.has_parent_path()) std::filesystem::create_directories(out_path.parent_path());
    std::string write_error;
    auto write = [&](std::ostream& out) {
        return bool(out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())));
    };
    if (!fio_write_file(FIO_PATH(argv[2]), write, &write_error))
        return tool_fail(tool, write_error);
    // Error messages posted during the run turn this 0 into 1, even though the file is already
    // written.
    return tool_finish(tool, 0);
}
