# The Tcl package ::fenwyx::asm2 in a stock tclsh: the device database
# queried, a part opened and edited, a SOF written under out/ and reopened,
# DURL queries printed, and the sample project assembled through the host's accessor.
#
#   tclsh8.6 tools/asm2_demo.tcl <build>/tcl
#
# The argument is the build's package directory (its pkgIndex.tcl loads the
# stand-in host's package fwhost, then bitforge); the sample device
# database is <build>/samples/ddb and the sample projects are in
# samples/projects. Files go to out/ of the working directory.
#
# Each part of the demo is one procedure, run in the order of the list at
# the end; a new part is a new procedure and a new entry there. Output goes
# through `say` (puts, then flush), so that it keeps its order with the
# package's print, which writes to C++ standard output.
if {[llength $argv] != 1 || ![file exists [file join [lindex $argv 0] pkgIndex.tcl]]} {
    puts stderr "usage: tclsh8.6 tools/asm2_demo.tcl <build>/tcl (the build's package directory, which holds pkgIndex.tcl)"
    exit 2
}
set pkgdir [file normalize [lindex $argv 0]]
lappend auto_path $pkgdir
set ddb [file join [file dirname $pkgdir] samples ddb]
set projects [file normalize [file join [file dirname [info script]] .. samples projects]]
set part vx100f25a1
set sof out/asm2_demo.sof

proc say {text} {
    puts $text
    flush stdout
}

proc demo_package {} {
    set version [package require ::fenwyx::asm2]
    namespace eval :: { namespace import ::fenwyx::asm2::* }
    say "Package ::fenwyx::asm2 $version ([llength [info commands ::fenwyx::asm2::*]] commands)"
    # The host sets up what a real host would: the device database and the
    # accessor of the forwarded commands.
    fwhost::set_device_db $::ddb
    fwhost::install_accessor
    load_devices
}

proc demo_devices {} {
    say "Sample devices: [get_devices]"
    say "Parts of vx100 (the Varlo sample device): [get_parts vx100]"
}

proc demo_edit {} {
    set h [open_part $::part]
    set ::handle $h
    say "open_part $::part: handle $h"
    say "  set_attribute $h CORE_0_1.lab_0 mode bypass: [set_attribute $h CORE_0_1.lab_0 mode bypass]"
    say "  get_attribute $h CORE_0_1.lab_0 mode: [get_attribute $h CORE_0_1.lab_0 mode]"
}

proc demo_write_and_reopen {} {
    file mkdir [file dirname $::sof]
    write_sof $::handle $::sof
    say "write_sof $::handle $::sof: [file size $::sof] bytes"
    set r [open_sof $::sof]
    set ::reopened $r
    say "open_sof $::sof: handle $r (part [get_part_name $r], device [get_device_name $r])"
    say "  get_attribute $r CORE_0_1.lab_0 mode: [get_attribute $r CORE_0_1.lab_0 mode]"
    say "  metadata:"
    foreach name [get_metadata_names $r] {
        say "    $name = [get_metadata_value $r $name]"
    }
}

# DURL queries through print: a device's summary, what a device address
# holds, an instance's attributes in the reopened SOF and its metadata.
proc demo_durl {} {
    foreach url [list /devices/vx100/info /devices/vx100/cram/1/0 \
                     /sof/$::reopened/CORE_0_1.lab_0/attributes /metadata/$::reopened] {
        say "print $url:"
        print $url
    }
}

proc demo_project {} {
    set file [file join $::projects varlo_sample.project]
    say "Project [fwhost::open_project $file] (samples/projects/[file tail $file])"
    open_project_data
    set h [assemble_project]
    set path out/varlo_project.sof
    say "assemble_project: handle $h, part [get_part_name $h], SOF $path ([file size $path] bytes)"
    fwhost::close_project
}

foreach step {demo_package demo_devices demo_edit demo_write_and_reopen demo_durl demo_project} {
    $step
}
