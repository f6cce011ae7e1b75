#pragma once
// Positions in protobuf text files, for readers that refuse bad input as
// "file:line: message": the first parse error with its line, and the line
// of any field of a parsed message. Header only; each reader includes it.
#include "noticeboard/noticeboard.h"

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>

#include <algorithm>
#include <string>

// Keeps the first error of a parse as "<line>: <message>" (1-based line,
// the message cut to a readable excerpt).
class TEXT_FIRST_ERROR : public google::protobuf::io::ErrorCollector {
public:
    void AddError(int line, google::protobuf::io::ColumnNumber, const std::string& message) override
    {
        if (first.empty()) first = std::to_string(line + 1) + ": " + msg_input_excerpt(message, 200);
    }
    std::string first;
};

// A message of the file: the parse tree of its fields and the line where
// it starts (1-based).
struct TEXT_AT {
    const google::protobuf::TextFormat::ParseInfoTree* tree;
    int line;

    // The line of a field of this message (its index-th value), or the
    // message's own line when the field is not written.
    int line_of(const google::protobuf::Message& m, const char* field, int index = -1) const
    {
        const google::protobuf::FieldDescriptor* f = m.GetDescriptor()->FindFieldByName(field);
        if (tree && f) {
            google::protobuf::TextFormat::ParseLocation loc =
                tree->GetLocation(f, f->is_repeated() ? std::max(index, 0) : -1);
            // values written as one list [a, b, ...] may carry the list's position only
            if (loc.line < 0 && f->is_repeated()) loc = tree->GetLocation(f, 0);
            if (loc.line >= 0) return loc.line + 1;
        }
        return line;
    }
    // The position of a nested message.
    TEXT_AT nested(const google::protobuf::Message& m, const char* field, int index = -1) const
    {
        const google::protobuf::FieldDescriptor* f = m.GetDescriptor()->FindFieldByName(field);
        const google::protobuf::TextFormat::ParseInfoTree* t =
            tree && f ? tree->GetTreeForNested(f, f->is_repeated() ? index : -1) : nullptr;
        return TEXT_AT{t, line_of(m, field, index)};
    }
};
