# assemble_project in folders that other users share (as root, which acts
# as them through setpriv; otherwise the script says so and checks
# nothing). "nobody" is uid 65534; group 4242 is one it may be given.
#   - a SOF, a mask file and the regions debug dump that a run replaces
#     keep the mode and the group they were given, and so does the dump
#     that a failed run replaces;
#   - nobody swaps the output folder, in a folder of group 4242 that both
#     may write into, with its link to root's private folder, again and
#     again, while assemble_project runs 200 times: nothing in the private
#     folder is written, replaced or removed, and the real folder holds the
#     SOF whole;
#   - nobody's pipe at the SOF's path in a sticky folder, read by nobody:
#     the run fails, the reader gets nothing and nothing lands in the
#     working folder.
# Arguments: the build's package directory, swap_names.
source [file join [file dirname [info script]] setup.tcl]
set swap_names [lindex $argv 1]
set nobody 65534
set group 4242
set as_nobody [list setpriv --reuid=$nobody --regid=$nobody --groups=$group]
if {[exec id -u] != 0 || [catch {exec {*}$as_nobody true}]} {
    puts "(not root, or setpriv cannot change user: the cases of other users are left out)"
    finish
}
file attributes $workdir -permissions 0755
open_session

# The processes started in the background, ended before the script ends.
set background {}
proc start {args} {
    set pid [exec {*}$args 2>@stderr &]
    lappend ::background $pid
    return $pid
}
proc ended {pid} {
    catch {exec kill $pid}
}
proc running {pid} {
    return [expr {![catch {exec kill -0 $pid}]}]
}
proc end_background {} {
    foreach pid $::background { ended $pid }
}
# A file's mode (four octal digits) and group.
proc mode_group {path} {
    file stat $path st
    return [format "%04o %d" [expr {$st(mode) & 07777}] $st(gid)]
}
# The entries of a folder, hidden ones too.
proc entries {folder} {
    return [lsort [lsearch -all -inline -not -regexp [glob -nocomplain -tails -directory $folder * .*] {^\.\.?$}]]
}
# The entries of a folder (itself too) with inode, size and time, and the
# bytes of its files.
proc snapshot {folder} {
    return [exec sh -c {cd "$1" && find . -printf '%p %i %s %T@\n' | sort && find . -type f -exec sha256sum {} + | sort} _ $folder]
}

# The PR sample as a project, with its regions debug dump.
write_text dumps.ini "asm_debug_regions = on\n"
fwhost::load_knobs dumps.ini
file mkdir pr
foreach file {varlo_pr.design varlo_intents.design} {
    file copy [file join $samples designs $file] pr
}
write_text pr/pr.project "name: \"pr\"\nactive_revision: \"pr\"\npart: \"VX100F25A1\"\ndesign: \"varlo_pr.design\"\nsof: \"varlo_pr.sof\"\n"
fwhost::open_project [file join $workdir pr pr.project]
open_project_data

# Modes and groups kept: each file given a group and a mode, then replaced.
check "the first run" [expr {[assemble_project] >= 0}] 1
set sof [bytes out/varlo_pr.sof]
set given {out/varlo_pr.sof {0640 4242} out/top.u1.pmsf {0600 0} out/varlo_pr.asm_debug_regions.log {0604 4242}}
dict for {path mode_and_group} $given {
    lassign $mode_and_group mode gid
    exec chgrp $gid $path
    exec chmod $mode $path
}
check "the second run" [expr {[assemble_project] >= 0}] 1
dict for {path mode_and_group} $given {
    check "$path replaced: its mode and group" [mode_group $path] [join $mode_and_group]
}
# A failed run (top.u2's base mask file is missing) replaces its dump.
set design [bytes pr/varlo_pr.design]
write_text pr/varlo_pr.design [string map {{cmsf: true} {cmsf: true base_mask_file: "missing.cmsf"}} $design]
open_project_data
exec chgrp $group out/varlo_pr.asm_debug_regions.log
exec chmod 0600 out/varlo_pr.asm_debug_regions.log
set before [file stat out/varlo_pr.asm_debug_regions.log st; set st(ino)]
check "a run that fails" [assemble_project] -1
check "its dump put in place" [expr {[file stat out/varlo_pr.asm_debug_regions.log st; set st(ino)] != $before}] 1
check "the failed run's dump: its mode and group" [mode_group out/varlo_pr.asm_debug_regions.log] "0600 $group"
write_text pr/varlo_pr.design $design
open_project_data

# The output folder and nobody's link to root's private folder swapped
# while the runs go: in P, of group 4242, that nobody may write into.
file mkdir priv P/out
file attributes priv -permissions 0700
write_text priv/varlo_pr.sof "root's own SOF"
exec chgrp $group P
file attributes P -permissions 02775
exec {*}$as_nobody ln -s [file join $workdir priv] P/lnk
set private [snapshot priv]
cd P
set swapper [start {*}$as_nobody {*}[program $swap_names] out lnk 1200]
set written 0
for {set run 1} {$run <= 200} {incr run} {
    if {[assemble_project] >= 0} { incr written }
    if {[snapshot [file join $workdir priv]] ne $private} break
}
check "the swapping went on through the runs" [running $swapper] 1
ended $swapper
cd $workdir
check "priv as it was after run [expr {min($run, 200)}]: [entries priv]" [expr {[snapshot priv] eq $private}] 1
puts "assemble_project while its folder and nobody's link swap places: [expr {min($run, 200)}] runs, $written written"
set real [expr {[file type P/out] eq "link" ? "P/lnk" : "P/out"}]
check "the real folder's SOF" [expr {![file exists $real/varlo_pr.sof] || [bytes $real/varlo_pr.sof] eq $sof}] 1
check "nothing hidden left in it" [lsearch -all -inline [entries $real] .*] {}

# Nobody's pipe at the SOF's path, in a sticky folder, read by nobody.
file mkdir wd/out
file attributes wd/out -permissions 01777
exec {*}$as_nobody mkfifo -m 666 wd/out/varlo_pr.sof
close [open caught w]
set reader [start {*}$as_nobody timeout 60 cat wd/out/varlo_pr.sof > caught]
# Once it waits for a writer. (pgrep without the sanitizer runtime that
# tclsh may run with, which it does not start under.)
for {set i 0} {$i < 40} {incr i} {
    if {![catch {exec env -u LD_PRELOAD pgrep -P $reader} cat] &&
        ![catch {string trim [bytes /proc/$cat/wchan]} wchan] && $wchan eq "wait_for_partner"} break
    after 50
}
cd wd
check "a run into nobody's pipe" [assemble_project] -1
cd $workdir
ended $reader
check "nobody's reader got nothing" [file size caught] 0
check "the working folder holds only out" [entries wd] out
check "out holds only the pipe" [entries wd/out] varlo_pr.sof

end_background
finish
