# load, unload and load again: the commands go with unload and come back
# with the second load, which provides the package again. Argument: the
# build's package directory.
source [file join [file dirname [info script]] setup.tcl]
package require fwhost
set library [file join $pkgdir .. lib libbitforge.so]
load $library Asm2
check "commands after load" [llength [info commands ::fenwyx::asm2::*]] 69
check "package after load" [package provide ::fenwyx::asm2] 1.0
unload $library
check "commands after unload" [llength [info commands ::fenwyx::asm2::*]] 0
check "package after unload" [package provide ::fenwyx::asm2] {}
load $library Asm2
check "commands after the second load" [llength [info commands ::fenwyx::asm2::*]] 69
check "package after the second load" [package provide ::fenwyx::asm2] 1.0
fwhost::set_device_db $ddb
fwhost::install_accessor
::fenwyx::asm2::load_devices
check "a command after the second load" [::fenwyx::asm2::open_part vx100f25a1] 0
finish
