# The package in a stock tclsh: its version, then the number of its commands.
# Argument: the build's package directory (<build>/tcl).
lappend auto_path [file normalize [lindex $argv 0]]
puts [package require ::fenwyx::asm2]
puts [llength [info commands ::fenwyx::asm2::*]]
