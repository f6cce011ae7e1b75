# A session of the package in tclsh: a part opened, an attribute written to
# a SOF under out/ and read back from the reopened file with its metadata;
# errors caught with catch (the session goes on after each); and
# open_project_data refused without a project and without an active
# revision. Argument: the build's package directory.
source [file join [file dirname [info script]] setup.tcl]
open_session

# The round trip.
set h [open_part vx100f25a1]
check "first handle" $h 0
check "set_attribute" [set_attribute $h CORE_0_1.lab_0 mode bypass] 1
check "get_attribute" [get_attribute $h CORE_0_1.lab_0 mode] bypass
file mkdir out
write_sof $h out/round_trip.sof
check "written" [file exists out/round_trip.sof] 1
set r [open_sof out/round_trip.sof]
check "reopened handle" $r 1
check "attribute from the file" [get_attribute $r CORE_0_1.lab_0 mode] bypass
check "part of the file" [get_part_name $r] vx100f25a1
check "device of the file" [get_device_name $r] vx100
check "metadata names" [get_metadata_names $r] \
    {bootloader comment creator device icd_device icd_version pofid project_hash}
check "metadata device" [get_metadata_value $r device] vx100f25a1
check "metadata comment" [get_metadata_value $r comment] Untitled
check "no firmware settings in a part's SOF" [list_firmware_settings $r] {}

# Errors, each followed by a command that works.
check_error "unknown uid" {get_attribute $h X mode} "Unknown uid = X"
check "after the unknown uid" [get_attribute $r CORE_0_1.lab_0 mode] bypass
check_error "non-numeric handle" {get_attribute abc CORE_0_1.lab_0 mode} {expected integer but got "abc"}
check "after the non-numeric handle" [get_part_name $r] vx100f25a1
close_handle $h
check_error "closed handle" {get_attribute $h CORE_0_1.lab_0 mode} "device 0 not opened"
check_error "closed handle written" {write_sof $h out/closed.sof} "device 0 not opened"
check "nothing written for the closed handle" [file exists out/closed.sof] 0
check "a new handle after the errors" [open_part vx100f25a1] 2
check_error "another part" {open_part nopart} "Incompatible parts vx100f25a1 and nopart"
check "after the other part" [get_device_name $r] vx100

# open_project_data: no project, then a project without an active revision.
check_error "no project" {open_project_data} "ERROR: You must open a project before you can use this command."
check "project opened" [fwhost::open_project [file join $projects varlo_no_revision.project]] varlo_no_revision
check_error "no active revision" {open_project_data} \
    {ERROR: Unable to find active revision. Specify an active revision name using "set_current_revision <revision name>".}
fwhost::close_project
check_error "closed project" {open_project_data} "ERROR: You must open a project before you can use this command."

# The host package refuses what it cannot open, and opens nothing.
set bad [file join $workdir bad.project]
set f [open $bad w]
puts $f "name: \"bad\"\npart: \"VX100F25A1\"\ndesign: \"../varlo_sample.design\"\nsof: \"x.sof\""
close $f
check_error "malformed project" {fwhost::open_project $bad} "$bad:3: the design '../varlo_sample.design' is not a plain file name*"
check_error "still no project" {open_project_data} "ERROR: You must open a project before you can use this command."
check_error "no project file" {fwhost::open_project [file join $workdir none.project]} "*none.project: not a readable project file"
finish
