# The host's session at its edges, in stock tclsh: each mistake of a script
# is a Tcl error and the session goes on after it.
# - assemble_project without an accessor, after the project was closed and
#   with another project open;
# - an accessor replaced while a handle assembled from its chips is open:
#   the handle is closed with it (write_sof on it is the closed handle's
#   error and writes nothing), handles of parts stay;
# - load_knobs refusing what is not a regular knob file of sane size,
#   naming it.
# Argument: the build's package directory.
source [file join [file dirname [info script]] setup.tcl]
package require ::fenwyx::asm2
namespace import ::fenwyx::asm2::*
fwhost::set_device_db $ddb
set varlo [file join $projects varlo_sample.project]

# No accessor installed yet.
set no_accessor "asm2_accessor != NULL\nThe host's set-up has not run: no accessor is installed*"
check_error "assemble_project without an accessor" {assemble_project} $no_accessor
check_error "load_devices without an accessor" {load_devices} $no_accessor
fwhost::install_accessor
load_devices
check "a part after the errors" [open_part vx100f25a1] 0

# The data of a project loaded, then the project closed or another opened:
# nothing is assembled.
fwhost::open_project $varlo
open_project_data
fwhost::close_project
check_error "assemble_project after close_project" {assemble_project} \
    "assemble_project: the host has no open project (the data of 'varlo_sample' was loaded, then its project was closed): call fwhost::open_project <file> first"
fwhost::open_project [file join $projects brenic_sample.project]
check_error "assemble_project with another project open" {assemble_project} \
    "assemble_project: the open project is 'brenic_sample', not 'varlo_sample' whose data open_project_data loaded: call open_project_data for the open project first (an interpreter takes one part, that of the first project it assembles or of the first part or SOF it opens or reads (open_part, open_sof, get_pofid): where that is another than BR20F17A, assemble this one in a new tclsh)"
check "no SOF after the refusals" [file exists out/varlo_project.sof] 0
check "no handle after the refusals" [open_part vx100f25a1] 1

# The project open again: assembled. Replacing the accessor closes the
# handle made from its chip; the part's handle stays.
fwhost::open_project $varlo
set h [assemble_project]
check "assembled handle" $h 2
check "assembled part" [get_part_name $h] vx100f25a1
set p [open_part vx100f25a1]
fwhost::install_accessor
check_error "write_sof on the closed handle" {write_sof $h out/again.sof} "device $h not opened"
check "nothing written for it" [file exists out/again.sof] 0
check_error "its part name" {get_part_name $h} "device $h not opened"
check "the part's handle stays" [get_part_name $p] vx100f25a1
write_sof $p out/part.sof
check "the part's SOF written" [file exists out/part.sof] 1
# The new accessor loads the data again.
open_project_data
set again [assemble_project]
check "assembled again" [get_part_name $again] vx100f25a1
write_sof $again out/again.sof
check "written again" [file exists out/again.sof] 1

# Knob files: only a regular file of at most 1 MiB is read.
set not_regular "not a regular file; knobs are read from one"
check_error "knobs from /dev/zero" {fwhost::load_knobs /dev/zero} "/dev/zero: $not_regular"
file link -symbolic zero.ini /dev/zero
check_error "knobs from a link to /dev/zero" {fwhost::load_knobs zero.ini} "zero.ini: $not_regular"
set f [open large.ini w]
puts $f "asm2_large_knob = on"
seek $f [expr {1024 * 1024}]
puts -nonewline $f x
close $f
check_error "a knob file past the bound" {fwhost::load_knobs large.ini} \
    "large.ini: the knob file is larger than 1048576 bytes"
file mkdir folder.ini
check_error "a folder" {fwhost::load_knobs folder.ini} "folder.ini: is a folder, not a file"
set f [open good.ini w]
puts $f "asm2_good_knob = on"
close $f
fwhost::load_knobs good.ini
check "the session goes on" [get_part_name $p] vx100f25a1
finish
