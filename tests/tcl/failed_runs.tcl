# assemble_project through the accessor when the run fails: it answers -1
# and leaves every file as it was. First the sample project whose SOF
# cannot be written ("out" is a plain file: refused before the assembly,
# so no write is tried); then a PR project (the PR sample, with the mask
# dumps of knob "asm2_pr_dump_masks" and the regions debug dump of knob
# "asm_debug_regions") that succeeds once, its regions debug dump whole in
# place when assemble_project answers, and fails the second time (a base
# mask file that is missing fails the verification): its SOF, mask files
# and mask dumps stay byte for byte, and its regions debug dump, the run's
# diagnostic, is put in place whole. With the second argument "asd" (one part per session):
# the ASD sample as a project, then a variant whose region id 33 is posted
# as an error (23504), also into the folder "out" that the run makes (it
# goes again).
# Arguments: the build's package directory, then
# "varlo" or "asd".
source [file join [file dirname [info script]] setup.tcl]
open_session

# Every file under the working directory (hidden ones too) with its inode
# (a file replaced by a rename gets a new one) and its bytes.
proc snapshot {} {
    set files [dict create]
    foreach path [glob -nocomplain -types f -directory . * .* */* */.*] {
        file stat $path st
        dict set files $path [list $st(ino) [bytes $path]]
    }
    return $files
}
# The files that differ between two snapshots (new, gone or changed).
proc changed {before after} {
    set names {}
    foreach path [lsort -unique [concat [dict keys $before] [dict keys $after]]] {
        if {![dict exists $before $path] || ![dict exists $after $path] ||
            [dict get $before $path] ne [dict get $after $path]} {
            lappend names $path
        }
    }
    return $names
}

# A sample as a project of its own in the folder `name` (its designs
# beside the project file), opened with its data.
proc open_sample_project {name part design intents sof} {
    file mkdir $name
    foreach file [list $design $intents] {
        file copy [file join $::samples designs $file] $name
    }
    write_text $name/$name.project "name: \"$name\"\nactive_revision: \"$name\"\npart: \"$part\"\ndesign: \"$design\"\nsof: \"$sof\"\n"
    fwhost::open_project $name/$name.project
    open_project_data
}
# Edits a design file in place: `map` as for string map.
proc edit_design {path map} {
    write_text $path [string map $map [bytes $path]]
}

if {[lindex $argv 1] eq "asd"} {
    # The ASD sample; the second run names region 33 (23504).
    open_sample_project asd TK6F20A teskar_asd.design teskar_intents.design teskar_asd.sof
    set h [assemble_project]
    check "the first ASD run" [expr {$h >= 0}] 1
    check "its SOF" [file exists out/teskar_asd.sof] 1
    edit_design asd/teskar_asd.design {{name: "7"} {name: "33"}}
    open_project_data
    set before [snapshot]
    check "an ASD run with region id 33" [assemble_project] -1
    check "every file as it was" [changed $before [snapshot]] {}
    # The same into the folder "out" that the run makes: it goes with the
    # failed run.
    file delete -force out
    check "a failed run into a new folder" [assemble_project] -1
    check "the folder it made is gone" [file exists out] 0
} else {
    # A SOF that cannot be written.
    write_text out "not a folder"
    fwhost::open_project [file join $projects varlo_sample.project]
    open_project_data
    set before [snapshot]
    check "a SOF that cannot be written" [assemble_project] -1
    check "nothing written" [changed $before [snapshot]] {}
    file delete out

    # The PR sample, with the debug dumps of knob "asm2_pr_dump_masks": each
    # region's dumps are written once, beside its mask files; and the
    # regions debug dump, the run's diagnostic.
    write_text dumps.ini "asm2_pr_dump_masks = on\nasm_debug_regions = on\n"
    fwhost::load_knobs dumps.ini
    open_sample_project pr VX100F25A1 varlo_pr.design varlo_intents.design varlo_pr.sof
    set h [assemble_project]
    check "the first run" [expr {$h >= 0}] 1
    check "its files" [lsort [glob -nocomplain -tails -directory out *]] \
        {top.u1.mask.sof top.u1.pmsf top.u1.smsf top.u1.u2.mask.sof top.u1.u2.pmsf top.u1.vectors.sof top.u2.cmsf\
         top.u2.mask.sof top.u2.smsf top.u2.vectors.sof varlo_pr.asm_debug_regions.log varlo_pr.sof\
         varlo_pr.static.mask.sof varlo_pr.static.msf}
    # The dump stays open in the process; the file put in place holds the
    # run's dump whole: up to its last line, on the last mask file written.
    check "its regions debug dump, whole" \
        [lindex [split [bytes out/varlo_pr.asm_debug_regions.log] \n] end-1] \
        "Write mask file [file normalize out/top.u2.smsf]"

    # The second run: top.u2's base mask file is missing (16019).
    edit_design pr/varlo_pr.design {{cmsf: true} {cmsf: true base_mask_file: "missing.cmsf"}}
    open_project_data
    set before [snapshot]
    check "a run whose verification fails" [assemble_project] -1
    check "every file as it was but the regions debug dump" [changed $before [snapshot]] \
        {./out/varlo_pr.asm_debug_regions.log}
    # The failed run's own dump, up to the verification's last line.
    check "the failed run's regions debug dump, whole" \
        [lindex [split [bytes out/varlo_pr.asm_debug_regions.log] \n] end-1] \
        "ASM2_PR_REGIONS_ANALYZER - nothing to do for static region - going ahead with writing mask"
}
finish
