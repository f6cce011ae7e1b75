# assemble_project into an output folder where a run of this very process
# (its pid is the interpreter's) left a journal and temporary files: a
# journal that is empty, one cut before its end line, one whole from a
# commit killed before its first rename, and a temporary file no journal
# names. The run repairs the folder under its lock, whatever pid the
# leftovers carry, and succeeds; the folder then holds exactly what the
# first run put there, nothing hidden besides.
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
finish
