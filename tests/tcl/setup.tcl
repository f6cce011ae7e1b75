# Shared start of the Tcl test scripts, sourced by each. The first argument
# is the build's package directory (<build>/tcl): it goes on auto_path, and
# the sample device database is <build>/samples/ddb. The script then works
# in a directory of its own under the temporary directory (the SOFs go to
# out/ there), removed at the end by finish.
#
#   check <name> <got> <want>      compares two values
#   check_error <name> <script> <want>
#                                  runs the script, which must fail with the
#                                  given message (a glob pattern) and code 1
#   finish                         prints the count and exits 1 on failures
#   program <path>                 the command words that run a program of
#                                  the build (for exec)
#   bytes <path>                   a file's bytes
#   write_text <path> <text>       writes a file's bytes
#   open_session                   loads the package, imports its commands,
#                                  installs the demo accessor over the sample
#                                  database and loads the devices
set pkgdir [file normalize [lindex $argv 0]]
lappend auto_path $pkgdir
set ddb [file join [file dirname $pkgdir] samples ddb]
set samples [file normalize [file join [file dirname [info script]] .. .. samples]]
set projects [file join $samples projects]

set tmp [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}]
set workdir [file join $tmp "asm2_tcl_[file rootname [file tail $argv0]]_[pid]"]
file delete -force $workdir
file mkdir $workdir
cd $workdir

set failures 0
set checks 0
proc check {name got want} {
    incr ::checks
    if {$got ne $want} {
        incr ::failures
        puts "FAIL $name: got {$got}, want {$want}"
    }
}
proc check_error {name script want} {
    set code [catch {uplevel 1 $script} message]
    check "$name (code)" $code 1
    incr ::checks
    if {![string match $want $message]} {
        incr ::failures
        puts "FAIL $name: message {$message} does not match {$want}"
    }
}
# Under AddressSanitizer tclsh runs with the sanitizer runtime preloaded
# (tests/tcl/CMakeLists.txt). A program of the build carries its own
# runtime: it runs without the preload and with the environment's own
# sanitizer options. A tclsh started by a script keeps both.
proc program {path} {
    if {![info exists ::env(FW_CHILD_ASAN_OPTIONS)]} {
        return [list $path]
    }
    return [list env -u LD_PRELOAD ASAN_OPTIONS=$::env(FW_CHILD_ASAN_OPTIONS) $path]
}
proc bytes {path} {
    set f [open $path rb]
    set data [read $f]
    close $f
    return $data
}
proc write_text {path text} {
    set f [open $path wb]
    puts -nonewline $f $text
    close $f
}
proc open_session {} {
    package require ::fenwyx::asm2
    namespace eval :: {namespace import ::fenwyx::asm2::*}
    fwhost::set_device_db $::ddb
    fwhost::install_accessor
    load_devices
}
proc finish {} {
    cd /
    file delete -force $::workdir
    puts "$::checks checks, $::failures failed"
    exit [expr {$::failures == 0 ? 0 : 1}]
}
