# What a newcomer's mistakes in stock tclsh answer, one table each:
#   - commands run before the host's set-up: the forwarded ones stop on
#     the missing accessor, the ones that name a part or device on the
#     empty registry; each Tcl error keeps the internal error's text and
#     says what to call first;
#   - print of a query without a pattern (a second tclsh): the no-match
#     text with the help line naming the DURL page the build put in place;
#   - the internal error's banner on standard error (a second tclsh) names
#     the source file by its path in the source tree; load_devices with
#     the accessor but no device database, and assemble_project with
#     another project open than the loaded data's, are plain Tcl errors
#     saying what to call first, with no banner;
#   - after the set-up: the same mistakes without the set-up note (an
#     unknown part with the Tcl way to list the parts instead), address
#     reads outside their namespace (and writes, which answer 0 and write
#     nothing), SOFs cut short and paths that name no file or folder
#     (open_sof, get_pofid and fwhost::set_device_db say why the file or
#     folder could not be read, write_sof why it could not be written).
# Argument: the build's package directory.
source [file join [file dirname [info script]] setup.tcl]
package require ::fenwyx::asm2
namespace import ::fenwyx::asm2::*

set hint "First call fwhost::set_device_db <dir>, fwhost::install_accessor and load_devices."
set no_accessor "The host's set-up has not run: no accessor is installed and no devices are registered. $hint"
set no_devices "The host's set-up has not run: no devices are registered. $hint"
proc unknown_part {part} {
    return "Unknown part_name: $part\nUse:\n   fenwyx_asm --run print /parts\nto print known devices and part names"
}

# check_errors <table>: each row a script and the exact Tcl error it ends in.
proc check_errors {rows} {
    foreach {script want} $rows {
        set code [catch {uplevel #0 $script} message]
        check "$script (code)" $code 1
        check $script $message $want
    }
}

check_errors [list \
    load_devices                 "asm2_accessor != NULL\n$no_accessor" \
    assemble_project             "asm2_accessor != NULL\n$no_accessor" \
    {dump_re_network a}          "asm2_accessor != NULL\n$no_accessor" \
    {open_part vx100f25a1}       "[unknown_part vx100f25a1]\n$no_devices" \
    {get_block_types vx100}      "Unknown device name: vx100\n$no_devices" \
    {print /devices/vx100/info}  "Unknown device name: vx100\n$no_devices"]

# What a script prints, standard output and error, from a second
# interpreter with the package loaded.
proc output_of {script} {
    write_text second.tcl [string map [list @PKGDIR@ $::pkgdir] {
        lappend auto_path @PKGDIR@
        package require ::fenwyx::asm2
        namespace import ::fenwyx::asm2::*
    }]$script
    catch {exec [info nameofexecutable] second.tcl 2>@1} printed
    return $printed
}

# A query that matches no pattern is no error (print sets no result); the
# help line names the DURL page where the build put it.
set page [file normalize [file join $pkgdir .. share doc fenwyx DURL.md]]
check "the DURL page is there" [file isfile $page] 1
check "print of a query without a pattern" [output_of {puts "code [catch {print /nosuch} r], result {$r}"}] \
    "print(/nosuch) failed to find a matching pattern\nAvailable Patterns:\nSee $page for DURL examples\ncode 0, result {}"

# What a script's mistakes print: an internal error's banner names the
# source file by its path in the source tree (the library's and the host's
# alike); a set-up call not made that the host's accessor refuses (no
# device database, no open project, another project opened since
# open_project_data) prints nothing.
set banner {^Internal Error: Sub-system: (\S+), File: (\S+), Line: [0-9]+\n(.*)$}
foreach {script module file text} [list \
    {catch load_devices} ASM2 bitforge/scripting/asm2_state.cpp "asm2_accessor != NULL" \
    "fwhost::set_device_db $ddb; fwhost::install_accessor; load_devices
     fwhost::open_project [file join $projects varlo_sample.project]; open_project_data
     fwhost::open_project [file join $projects brenic_sample.project]; catch assemble_project" "" "" "" \
    {fwhost::install_accessor; catch load_devices} "" "" "" \
    "fwhost::set_device_db $ddb; fwhost::install_accessor; load_devices
     fwhost::open_project [file join $projects varlo_sample.project]; open_project_data
     fwhost::close_project; catch assemble_project" "" "" ""] {
    set printed [output_of $script]
    if {$module eq ""} {
        check "nothing printed: $script" $printed ""
    } elseif {![regexp $banner $printed -> got_module got_file got_text]} {
        check "a banner: $script" $printed "Internal Error: Sub-system: $module, File: $file, ..."
    } else {
        check "banner's module: $script" $got_module $module
        check "banner's file: $script" $got_file $file
        check "banner's text: $script" $got_text $text
    }
}

# The accessor without a device database: a set-up call not made.
fwhost::install_accessor
check_errors [list load_devices \
    "load_devices: the host has no device database: call fwhost::set_device_db <dir> first"]
fwhost::set_device_db $ddb
load_devices
# A part the registry does not hold: the binding's text, then the Tcl way
# to list the parts. Once a part is bound, another is refused as such.
set parts "In a Tcl script: print /parts prints the known devices and part names."
check_errors [list \
    {open_part nosuch}        "[unknown_part nosuch]\n$parts" \
    {get_block_types nosuch}  "Unknown device name: nosuch"]
set h [open_part vx100f25a1]
check_errors [list {open_part nosuch} "Incompatible parts vx100f25a1 and nosuch"]
file mkdir out
write_sof $h out/whole.sof
# The sample part's SOF: 2240 bytes, a 20-byte header and 2220 payload
# bytes. Cut after 1000 bytes (980 of the payload's), and inside the header.
set whole [bytes out/whole.sof]
check "SOF size" [string length $whole] 2240
write_text out/cut.sof [string range $whole 0 999]
write_text out/header.sof [string range $whole 0 9]
set cut [file join [pwd] out/cut.sof]

# The core sector's CRAM is 16 bdata by 64 badd, its ERAM 4 by 16, and it
# has no CFF or MCU; 1024 routing bits lie over its CRAM.
set cram "is outside the CRAM of the sector 0, 0, 0 (bdata 0 to 15, badd 0 to 63)"
check_errors [list \
    "get_bit_at_address_cram $h 16 0"     "get_bit_at_address_cram: bdata 16, badd 0 $cram" \
    "get_bit_at_address_cram $h 0 64"     "get_bit_at_address_cram: bdata 0, badd 64 $cram" \
    "get_bit_at_address_cram $h -1 0"     "get_bit_at_address_cram: bdata -1, badd 0 $cram" \
    "get_bit_at_address_eram $h 4 0"      "get_bit_at_address_eram: bdata 4, badd 0 is outside the ERAM of the sector 0, 0, 0 (bdata 0 to 3, badd 0 to 15)" \
    "get_bit_routing $h 1024"             "get_bit_routing: routing index 1024 is outside the CRAM of the sector 0, 0, 0 (routing index 0 to 1023)" \
    "get_bit_at_address_cff $h 0"         "get_bit_at_address_cff: the sector 0, 0, 0 has no CFF" \
    "get_bit_at_address_mcu $h 3"         "get_bit_at_address_mcu: the sector 0, 0, 0 has no MCU" \
    "get_bit_at_address_cram $h 1 4"      "asmm_sector.get_bit(ASMMDB_TYPE_DPOS(dpos.get_dpos()), bit) == true" \
    "open_sof $cut"                       "Cannot read SOF file \"$cut\": the file is truncated: 980 of 2220 payload bytes" \
    "get_pofid $cut"                      "Cannot read SOF file \"$cut\": the file is truncated: 980 of 2220 payload bytes" \
    {open_sof out/header.sof}             "Cannot read SOF file \"out/header.sof\": the file is truncated inside its header"]

# Paths that name no file to read, or no folder: the error says why, after
# the text of the error posted for a file that cannot be opened.
exec mkfifo out/pipe
set cannot {Failed to open input file "%s" for reading: %s}
check_errors [list \
    {open_sof nosuch}     [format $cannot nosuch "no such file"] \
    {get_pofid nosuch}    [format $cannot nosuch "no such file"] \
    {open_sof out}        [format $cannot out "is a folder, not a file"] \
    {get_pofid out}       [format $cannot out "is a folder, not a file"] \
    {open_sof ""}         [format $cannot "" "an empty path names no file"] \
    {get_pofid ""}        [format $cannot "" "an empty path names no file"] \
    {open_sof out/pipe}   [format $cannot out/pipe "is not a regular file"] \
    {fwhost::set_device_db ""}            "no device database: an empty path names no folder" \
    {fwhost::set_device_db nosuch}        "no device database at nosuch (no such folder)" \
    {fwhost::set_device_db out/whole.sof} "no device database at out/whole.sof (not a folder)"]

# A SOF that cannot be written: error 23734's text, then why (an empty
# path names no file, not the working folder).
set written {Failed to write in file "%s" check for required permissions and enough working space. (%s)}
set here [pwd]
check_errors [list \
    "write_sof $h {}"          [format $written "" "an empty path names no file"] \
    "write_sof $h out"         [format $written $here/out "is a folder, not a file"] \
    "write_sof $h nosuch/x.sof" [format $written $here/nosuch/x.sof \
        "cannot be written: no file can be created in $here/nosuch (No such file or directory)"]]

# An address write outside its namespace answers 0 and writes nothing (the
# SOF written after the writes is the one written before them).
write_sof $h out/before.sof
foreach write [list \
    "set_bit_at_address_cram $h 100000 0 1" "set_bit_at_address_cram $h 0 100000 1" \
    "set_bit_at_address_cram $h 16 0 1"     "set_bit_at_address_cram $h -1 0 1" \
    "set_bit_at_address_eram $h 0 100000 1" "set_bit_at_address_eram $h 4 0 1" \
    "set_bit_at_address_cff $h 0 1"         "set_bit_at_address_mcu $h 3 1" \
    "set_bit_routing $h 1024 1"             "set_bit_routing $h -1 1"] {
    check $write [eval $write] 0
}
write_sof $h out/after.sof
check "nothing written by the refused writes" [bytes out/after.sof] [bytes out/before.sof]
# A bit inside the CRAM reads as before once it is set.
check "set_bit_at_address_cram" [set_bit_at_address_cram $h 1 4 1] 1
check "get_bit_at_address_cram" [get_bit_at_address_cram $h 1 4] 1
finish
