#pragma once
// What fw_run reports about its output directory, and its checksum
// manifests.
//
// A manifest lists every file of an output directory with its SHA-256, in
// the format of sha256sum: one "<64 hex digits>  <path>" line per file,
// the path relative to the directory with "/" between its parts, the lines
// sorted by path. fw_run writes it (`--manifest`) and compares a directory
// with it (`--check`).
//
// fw_run's record of what its last run wrote into an output directory
// (k_fw_run_record), the staging folders of its runs
// (k_fw_run_staging_prefix, tools/fw_run_staging.h) and the lock files of
// the runs that held it (fw_is_lock_name) are bookkeeping, not outputs:
// the listing, the manifests and --check leave them out. While a run
// writes into the directory, what it holds is about to change: the
// listing, and so the manifests and --check, refuse it, naming that run.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

// The record's name in the output directory.
inline constexpr const char* k_fw_run_record = ".fw_run.outputs";

// The bounds of a manifest and of a record: a path of at most
// k_fw_list_path_chars characters, a file of at most k_fw_list_bytes (an
// output directory of tens of thousands of files).
inline constexpr std::size_t k_fw_list_path_chars = 4096;
// No run writes an output more than this many folders below its output
// folder: a deeper path is no run's.
inline constexpr int k_fw_output_depth = 64;
inline constexpr std::uintmax_t k_fw_list_bytes = std::uintmax_t(64) << 20;

// Whether `name` (an entry at the top of an output folder) is a run's lock
// file's (".run.~<pid>-<n>.lock", FIO_FOLDER_HOLD), which a killed run
// leaves behind until the next run into the folder.
bool fw_is_lock_name(const std::string& name);

// A path that stays inside a folder: relative, "/" between its parts, no
// empty, "." or ".." part and no NUL character.
bool fw_path_inside_folder(const std::string& path);

// Reads the `kind` ("manifest", "record") `path` line by line: refused
// when it is not a regular file of at most `max_bytes`, at a line longer
// than `max_line` characters (never reading more of it) and at the first
// line `take` refuses, with "<path>:<line>: <what `take` said>". A last
// line without its end counts; no line follows a last line end.
// With `folder`, the file is the last part of `path` in the folder open
// as `folder` (no link followed), `path` naming it in messages.
bool fw_read_lines(const std::string& path, const std::string& kind, std::size_t max_line,
                   std::uintmax_t max_bytes, const std::function<bool(const std::string& line, std::string& fault)>& take,
                   std::string& error, int folder = -100);
// The same from the file open as `fd` (this takes it over; -1 with errno
// set for one that could not be opened), named `path` in messages.
bool fw_read_lines_from(int fd, const std::string& path, const std::string& kind, std::size_t max_line,
                        std::uintmax_t max_bytes,
                        const std::function<bool(const std::string& line, std::string& fault)>& take, std::string& error);

// The SHA-256 of `size` bytes as 64 lower-case hex digits (OpenSSL's EVP).
std::string fw_sha256_hex(const unsigned char* data, std::size_t size);

// The SHA-256 of a file's bytes; false, with `error`, when it cannot be
// read, or is reached through a link that a run does not follow (another
// user's in a folder others may write into: `error` is the refusal).
bool fw_file_sha256(const std::string& path, std::string& hex, std::string& error);
// The same of the file open as `fd`, read from where it stands; false
// too, reading no more, once it holds more than `most` bytes.
bool fw_fd_sha256(int fd, std::string& hex, std::string& error, std::uint64_t most = UINT64_MAX);

// The regular files under `dir`, relative to it, sorted (the record,
// staging folders and lock files at its top left out), listed through the
// folder as a run reaches it (fio_open_by_link_rule); false, with `error`,
// when `dir` is not a directory, a link on its way is not followed, a run
// of this user's is writing into it ("a run is writing its outputs into
// <dir> (process <pid>, <program>), so what <dir> holds is about to
// change: run this again once that run has ended"; a stopped one named as
// fio_run_writing names it), a folder in it cannot be listed, or it holds
// what no run writes (a folder more than 64 levels down, a path longer
// than k_fw_list_path_chars, a name with a line break). With `left_out`,
// the file it names (links followed; where it lies in `dir`, by any name)
// is left out: a manifest kept in the folder it is the manifest of.
bool fw_output_files(const std::string& dir, std::vector<std::string>& files, std::string& error,
                     const std::string& left_out = std::string());

// "the <kind> <path> could not be written" with the reason the file layer
// gave in `reason` (a text that starts with the path, as given or in full):
// " (<the system's reason>)" after it for a failed write ("<path>: cannot
// be written (No space left on device)"), " to the disk (<reason>)" for a
// failed flush, ": <what it said>" for anything else, nothing when it gave
// no reason.
std::string fw_write_failure_text(const std::string& kind, const std::string& path, const std::string& reason);

// Writes `path` through the file layer (fio_write_file: a temporary name,
// renamed over the target once whole and on the disk): `fill` writes the
// bytes. False, with `error` = fw_write_failure_text(kind, path, ...) with
// the system's reason (a full disk: "the <kind> <path> could not be written
// (No space left on device)"), when it fails; the target is then as it
// was.
bool fw_write_output(const std::string& kind, const std::string& path, const std::function<void(std::ostream&)>& fill,
                     std::string& error);

// Writes the manifest of every file under `dir` to `manifest` (through a
// temporary name; refused first, writing nothing, where
// fw_manifest_target_refusal refuses), reading them as a run reaches its outputs (a link that
// a run does not follow refuses it); the manifest itself, when it lies in
// `dir` from an earlier write, is no file of the manifest. False, with
// `error`, when a file
// cannot be read or the
// manifest cannot be written ("the manifest <manifest> could not be written
// (<reason>)").
bool fw_write_manifest(const std::string& dir, const std::string& manifest, std::string& error);

// Why `manifest` may not be replaced by a manifest of `dir`, or "" when it
// may (a new name, a device or pipe written in place, a file that reads as
// a manifest: an empty one too). Refused, with what to do, are the files
// of `dir` no manifest replaces (its record and the outputs the record
// lists, by what they are, whatever name leads to them; a run's lock file
// or staging folder) and any other file that does not read as a manifest
// (a run file or design given in the wrong order; another user's that
// this user may not read is taken, a team member's turn): "<manifest> is not a
// manifest (its line 1 is no "<sha256>  <path>" line): fw_run --manifest
// writes over a manifest only; give another file name. Note the order:
// --manifest <out> <file>."
std::string fw_manifest_target_refusal(const std::string& dir, const std::string& manifest);

// Compares the files under `dir` (the manifest aside, when it lies there)
// with `manifest`: prints one line per difference (a file whose sum
// differs, with both sums; a file of the manifest that is missing; a file
// the manifest does not list) and a last
// line with the count. Returns the number of differences, or -1 with
// `error` when the manifest cannot be read or a line of it is malformed
// ("<manifest>:<line>: ...").
int fw_check_manifest(const std::string& manifest, const std::string& dir, std::string& error);

// The golden images under `dir` (relative paths, sorted) with their sizes,
// one line each after the title; "(none)" without any.
void fw_print_golden_images(const std::string& dir);

// The bitstream file with its size and SHA-256, one line; `shown` is the
// path printed (the file's own by default).
void fw_print_bitstream_file(const std::string& path, const std::string& shown = std::string());
