# The demo script (tools/asm2_demo.tcl) run in a fresh tclsh in a work
# directory of its own: its standard output must equal the golden file.
# Arguments: the build's package directory, the demo script, the golden file.
source [file join [file dirname [info script]] setup.tcl]
lassign $argv - demo golden
# (the package's debug lines go to standard error, which is not compared)
set output [exec -ignorestderr [info nameofexecutable] $demo $pkgdir]
set f [open $golden r]
set want [string trimright [read $f] "\n"]
close $f
set got_lines [split $output "\n"]
set want_lines [split $want "\n"]
for {set i 0} {$i < max([llength $got_lines], [llength $want_lines])} {incr i} {
    check "line [expr {$i + 1}]" [lindex $got_lines $i] [lindex $want_lines $i]
}
finish
