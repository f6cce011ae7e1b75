# The sample project through the accessor: open_project_data, then
# assemble_project answering a handle, with the SOF at out/varlo_project.sof
# byte-identical to asm2_run's for the same design and assignments; the
# reopened SOF's metadata and firmware settings; dump_re_network reaching
# the accessor. Arguments: the build's package directory, asm2_run.
source [file join [file dirname [info script]] setup.tcl]
set asm2_run [lindex $argv 1]
open_session

check "assemble_project without project data" [assemble_project] -1
check "project opened" [fwhost::open_project [file join $projects varlo_sample.project]] varlo_sample
open_project_data
set h [assemble_project]
check "handle" $h 0
check "assembled part" [get_part_name $h] vx100f25a1
check "SOF written" [file exists out/varlo_project.sof] 1

# (its report to /dev/null; its debug lines on standard error are no failure)
exec -ignorestderr {*}[program $asm2_run] --ddb $ddb --design [file join $samples designs varlo_sample.design] \
    --assignments [file join $samples assignments varlo_sample.assignments] --out out/asm2_run.sof >/dev/null
check "SOF equal to asm2_run's" [string equal [bytes out/varlo_project.sof] [bytes out/asm2_run.sof]] 1

set r [open_sof out/varlo_project.sof]
check "metadata device" [get_metadata_value $r device] vx100f25a1
check "metadata names" [lsort [get_metadata_names $r]] [lsort [get_metadata_names $h]]
foreach name [get_metadata_names $h] {
    check "metadata $name" [get_metadata_value $r $name] [get_metadata_value $h $name]
}
set settings [list_firmware_settings $r]
check "firmware settings of the file" $settings [list_firmware_settings $h]
check "some firmware settings" [expr {[llength $settings] > 0}] 1

# dump_re_network reaches the accessor: the values, then the network.
flush stdout
dump_re_network first second
fwhost::open_project [file join $projects brenic_sample.project]
open_project_data
dump_re_network
fwhost::close_project
finish
