#pragma once
// The PR mask files of a region: the MSF or SMSF (region masks, PR options
// and, in an SMSF, the region's PR security data) and the PMSF or CMSF (the
// design's bits of the region, its region masks and PR masks, PR options,
// debug files and design hash), written and read again; the region mask
// hash that every written file leaves on the project; and the debug dumps
// of knob "asm2_pr_dump_masks".
//
// Every family but Brenic uses section files made from the device's
// layouts ("msf", "pmsf", "sof" of the device database); family Brenic
// uses the legacy mask files and partial masks of the image library.
//
// Decisions:
//   - a write that fails (the file cannot be made, the layer's write fails,
//     the stream fails on closing) posts EASM2_ASM2_FAILED_TO_WRITE_FILE
//     with the full path and answers false; nothing is hashed, and the
//     previous file is kept (files are written to a temporary name and
//     renamed over the target after a clean close);
//   - the path's base name (the partition's name) must be one file-name
//     component: empty or holding '/', '\' or a NUL byte is the internal
//     error "Partition name \"%s\" cannot be used as a mask file name",
//     before anything is opened;
//   - masks and sections are copied only when both exist and their byte
//     counts agree (else "Size mismatch in ..."); a section whose mask is
//     absent keeps the layer's initial bytes when written and must be all
//     zero when read ("Unexpected %s section in CORE sector (%d, %d)");
//   - with knob "asm2_pr_dump_masks" on, a region's first written file
//     also writes its debug dumps; its later files write none;
//   - a reader whose file cannot be opened posts
//     EASM2_ASM2_FAILED_TO_READ_FILE and answers null without touching the
//     region; contents the layer refuses are the internal error "Failed to
//     read mask file: %s", and everything a read would change is checked
//     before the region is changed.
#include "bitforge/regions/asm2_pr_regions.h"
#include "sectionfile/pof_types.h"

#include <memory>
#include <string>

class ASM2_IDEVICE;
class ASM2_ITYPE_DEVICE;
class ASMM_IMASK;
class FIO_PATH;
class POF_ILAYOUT;
class POF_ISECTION;
class POF_ISECTORS;
class PRSEC_SECTORS;

// What the mask files need of a PR region beyond ASM2_IPR_REGION.
class ASM2_PR_FILE_REGION {
public:
    virtual ~ASM2_PR_FILE_REGION() = default;
    virtual ASM2_IPR_REGION& pr_region() = 0;
    virtual void set_region_name(const std::string& name) = 0;
    // The region's security data set; null when it holds none.
    virtual const PRSEC_SECTORS* get_security_data() const = 0;
    // Replaces the set (the old one is deleted) and hands each of its
    // sectors to the region sector of its place; the bounds are checked
    // first.
    virtual void take_security_data(std::unique_ptr<PRSEC_SECTORS> data) = 0;
    // The mask of the sector's recorded vectors; null when there is none.
    virtual const ASMM_IMASK* get_vectors_mask(std::uint32_t row, std::uint32_t column) const = 0;
    // True the first time it is asked, false after: the debug dumps of a
    // region are named after the region, not after the file, so they are
    // written with the region's first file only (its PMSF and SMSF would
    // both claim "<name>.vectors.sof" and "<name>.mask.sof").
    virtual bool take_dumps_turn() = 0;
};

// The longest file name (in bytes) that the file systems hold.
constexpr std::size_t kAsm2MaxFileNameBytes = 255;

// The partition-name check of the writers: internal error "Partition name
// \"%s\" cannot be used as a mask file name" for a base name that is empty
// or holds '/', '\\' or a NUL byte, and the same text followed by ": the
// file name <name> would be longer than 255 bytes" for a file name longer
// than kAsm2MaxFileNameBytes.
void asm2_pr_check_mask_file_name(const FIO_PATH& path);

// The check of a grid-form layout ("msf" or "pmsf") before any mask file is
// written: the internal errors of asm2_pr_load_mask_layout, and "Mask-file
// layout %s describes no section" for a layout whose files would hold no
// section (no region mask hash could be made of them).
void asm2_pr_check_mask_layout(const ASM2_ITYPE_DEVICE& type_device, const char* kind);

// Copies a mask's bytes into a section of CORE sector (x0, x1) of the same
// byte count; a count that differs is the internal error "Size mismatch in
// <kind> of CORE sector (x0, x1): section N bytes, data M bytes" and
// nothing is copied.
void asm2_regions_copy_mask(const ASMM_IMASK& mask, POF_ISECTION& section, POF_SECTION_KIND kind, std::int32_t x0,
                            std::int32_t x1);

// The full path of a layout of the region's device: the device database
// path, the family's node, the device name, "/", kind ("msf", "pmsf",
// "sof") and "_meta.pb". Internal error "Invalid family %s" for a family
// without layouts.
std::string asm2_pr_mask_layout_path(const ASM2_IPR_REGION& region, const std::string& device_name,
                                     const std::string& kind, const std::string& family);
// The layout of a file; internal errors "Failed to open file: %s" and
// "Invalid SOF layout %s: %s".
std::unique_ptr<POF_ILAYOUT> asm2_pr_load_mask_layout(const std::string& path);
// A new sections object of the layout filled from the region: metadata,
// CORE sectors and virtual sections; with `design` (the device's SOF
// sectors) a PMSF, without an MSF or SMSF.
std::unique_ptr<POF_ISECTORS> asm2_pr_build_mask_file(ASM2_PR_FILE_REGION& region, ASM2_IDEVICE& device,
                                                      POF_ISECTORS* design, POF_ILAYOUT& layout);
// SHA-384 over every section's bytes in file order, as 96 upper-case hex
// digits listing the digest's bytes last to first; "" when OpenSSL fails
// (with debug lines on level 2).
std::string asm2_pr_region_mask_hash(const POF_ISECTORS& sectors);

// A grid-form mask file read through the section-file layer into a new
// sections object of the device's "pmsf" (with `pmsf`) or "msf" layout,
// with no region involved: null, with EASM2_ASM2_FAILED_TO_READ_FILE
// posted, when the file cannot be opened; contents the layer refuses are
// the internal error "Failed to read mask file: %s".
std::unique_ptr<POF_ISECTORS> asm2_pr_read_grid_sections(const ASM2_ITYPE_DEVICE& type_device, const FIO_PATH& path,
                                                         bool pmsf);

// Why the mask file at `path` cannot be read as the PR verification reads
// a base revision's (the grid form through the device's "pmsf" or "msf"
// layout; for the family Brenic the legacy form): "" when it reads whole,
// else the reader's reason ("the file is truncated: ..."), or "cannot be
// opened (<the system's reason>)". Posts nothing and stops nothing: a host
// checks a base revision's files with it before the assembly.
std::string asm2_pr_mask_file_refusal(const ASM2_ITYPE_DEVICE& type_device, const FIO_PATH& path, bool pmsf);

// The operations of the regions over the grid of CORE sectors; `pmsf`
// selects the PMSF form.
bool asm2_pr_write_grid_file(ASM2_PR_FILE_REGION& region, ASM2_IDEVICE& device, const FIO_PATH& path, bool pmsf);
POF_ISECTORS* asm2_pr_read_grid_file(ASM2_PR_FILE_REGION& region, const ASM2_ITYPE_DEVICE& type_device,
                                     const FIO_PATH& path, bool pmsf);
// The operations of the Brenic region through the image library's legacy
// files; reading a mask file answers null, reading a partial mask its
// image as an ASM2_SECTORS_DATA.
bool asm2_pr_write_legacy_file(ASM2_PR_FILE_REGION& region, ASM2_IDEVICE& device, const FIO_PATH& path, bool pmsf);
POF_ISECTORS* asm2_pr_read_legacy_file(ASM2_PR_FILE_REGION& region, const FIO_PATH& path, bool pmsf);

// Test seam: the EVP step (1 init, 2 update, 3 final) that answers 0 in
// the region mask hash; 0 for none.
void asm2_pr_set_hash_failure_for_test(int step);
