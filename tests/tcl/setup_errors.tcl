# What a newcomer's mistakes in stock tclsh answer, one table each:
#   - commands run before the host's set-up: the forwarded ones stop on
#     the missing accessor, the ones that name a part or device on the
#     empty registry, load_devices on the missing device database; each
#     Tcl error keeps the internal error's text and says what to call
#     first;
#   - the internal error's banner on standard error (a second tclsh) names
#     the source file by its path in the source tree;
#   - after the set-up: the same mistakes without the set-up note, address
#     reads outside their namespace, and SOFs cut short (open_sof and
#     get_pofid say why the file could not be read).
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

# The banner of an internal error, from a second interpreter.
write_text banner.tcl [string map [list @PKGDIR@ $pkgdir] {
    lappend auto_path @PKGDIR@
    package require ::fenwyx::asm2
    catch ::fenwyx::asm2::load_devices
}]
catch {exec [info nameofexecutable] banner.tcl 2>@1} banner
check "banner names the file in the source tree" \
    [regexp {^Internal Error: Sub-system: ASM2, File: bitforge/scripting/asm2_state\.cpp, Line: [0-9]+\nasm2_accessor != NULL$} $banner] 1
if {![regexp {File: bitforge/} $banner]} { puts "banner: $banner" }

# The accessor without a device database.
fwhost::install_accessor
check_errors [list load_devices \
    "the host has no device database: fwhost::set_device_db <dir> names it\n$no_devices"]
fwhost::set_device_db $ddb
load_devices
check_errors [list \
    {open_part nosuch}        "[unknown_part nosuch]\n" \
    {get_block_types nosuch}  "Unknown device name: nosuch"]
set h [open_part vx100f25a1]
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
# A bit inside the CRAM reads as before once it is set.
check "set_bit_at_address_cram" [set_bit_at_address_cram $h 1 4 1] 1
check "get_bit_at_address_cram" [get_bit_at_address_cram $h 1 4] 1
finish
