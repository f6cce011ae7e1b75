# assemble_project into an output folder where a run of this very process
# (its pid is the interpreter's) left a journal and temporary files: a
# journal that is empty, one cut before its end line, one whole from a
# commit killed before its first rename, and a temporary file no journal
# names. The run repairs the folder under its lock, whatever pid the
# leftovers carry, and succeeds; the folder then holds exactly what the
# first run put there, nothing hidden besides. A journal of another user's
# there refuses the run until it is removed (as root).
# Arguments: the build's package directory.
source [file join [file dirname [info script]] setup.tcl]
open_session

# The files of a folder, hidden ones too, with their bytes.
proc contents {folder} {
    set files [dict create]
    foreach path [lsort [glob -nocomplain -types f -tails -directory $folder * .*]] {
        dict set files $path [bytes [file join $folder $path]]
    }
    return $files
}

file mkdir pr
foreach file {varlo_pr.design varlo_intents.design} {
    file copy [file join $samples designs $file] pr
}
write_text pr/pr.project "name: \"pr\"\nactive_revision: \"pr\"\npart: \"VX100F25A1\"\ndesign: \"varlo_pr.design\"\nsof: \"varlo_pr.sof\"\n"
fwhost::open_project pr/pr.project
open_project_data
check "the first run" [expr {[assemble_project] >= 0}] 1
set first [contents out]
check "its SOF" [dict exists $first varlo_pr.sof] 1

set p [pid]
set header "# fenwyx commit journal 2 files\n"
set id "commit\t0123456789abcdef0123456789abcdef\n"
write_text out/.journal.~$p-90.journal ""
write_text out/.journal.~$p-91.journal "$header$id\place\t.varlo_pr.sof.~$p-92.tmp\tvarlo_pr.so"
write_text out/.varlo_pr.sof.~$p-92.tmp "a SOF of the cut commit"
write_text out/.journal.~$p-93.journal \
    "$header$id\place\t.varlo_pr.sof.~$p-94.tmp\tvarlo_pr.sof\tkept\t.varlo_pr.sof.~$p-95.old\nunlink\t.varlo_pr.sof.~$p-95.old\nend\n"
write_text out/.varlo_pr.sof.~$p-94.tmp "a SOF of the killed commit"
write_text out/.top.u2.cmsf.~$p-96.tmp "no journal names this one"

check "a run over what this process left" [expr {[assemble_project] >= 0}] 1
set second [contents out]
check "the same files, nothing hidden left" [dict keys $second] [dict keys $first]
foreach name [dict keys $first] {
    if {[dict exists $second $name]} {
        check "$name as the first run wrote it" [expr {[dict get $second $name] eq [dict get $first $name]}] 1
    }
}

# A journal of another user's in the output folder (any user may write
# into it): the run acts only on what its own user's runs left, so it is
# refused and changes nothing; once the journal is removed, the run goes
# on. (Giving a file to another user takes root.)
if {[exec id -u] == 0} {
    write_text out/.journal.~$p-97.journal \
        "$header$id\place\t.varlo_pr.sof.~$p-98.tmp\tvarlo_pr.sof\tnew\t\nend\n"
    write_text out/.varlo_pr.sof.~$p-98.tmp "another user's SOF"
    foreach name [list .journal.~$p-97.journal .varlo_pr.sof.~$p-98.tmp] {
        file attributes out/$name -owner 65534
    }
    set before [contents out]
    check "a run beside another user's journal" [assemble_project] -1
    check "the folder as it was" [expr {[contents out] eq $before}] 1
    file delete out/.journal.~$p-97.journal
    check "the run once it is removed" [expr {[assemble_project] >= 0}] 1
    check "another user's temporary file stays" [file exists out/.varlo_pr.sof.~$p-98.tmp] 1
    check "the SOF as the first run wrote it" [expr {[bytes out/varlo_pr.sof] eq [dict get $first varlo_pr.sof]}] 1
} else {
    puts "(not root: the case of another user's journal is left out)"
}
finish
