#pragma once
// A fast reader of the plain text that makes up the bulk of a design file in
// the text form: the body of one instance (the text between the braces of
// `instance { ... }`) or of one sector. It takes a strict subset of protobuf
// text format: fields by their exact names, separated by white space only
// (no comments, no `;` or `,`); a message field's value in `{ }`, with or
// without a colon; strings in single or double quotes of printable ASCII
// without escapes, one string per value; integers in plain decimal of at
// most 18 digits, directly signed; the identifiers protobuf takes for a
// boolean; every singular field and oneof at most once. Anything else is
// declined: the caller parses the body with protobuf's text parser, which
// gives the same message for every body taken here or reports the fault.
// Internal to the loader.
#include "fitbundle/design_view.h"
#include "fitbundle/fitbundle_design.pb.h"
#include "hostsim_api.h"

#include <string_view>

namespace fitbundle_text {

// Reads `body` as protobuf's text parser reads it alone as an INSTANCE, into
// views of `body` (`out` cleared first). False when the body leaves the
// subset; `out` is then undefined.
HOST_API bool read_instance(std::string_view body, fitbundle_view::INSTANCE& out);
// The same for a SECTOR.
HOST_API bool read_sector(std::string_view body, fitbundle_view::SECTOR& out);

// The same into a message (cleared first; its repeated fields keep their
// elements for reuse).
HOST_API bool parse_instance(std::string_view body, fitbundle::INSTANCE& out);
HOST_API bool parse_sector(std::string_view body, fitbundle::SECTOR& out);

}  // namespace fitbundle_text
