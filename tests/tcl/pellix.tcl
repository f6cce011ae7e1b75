# The sample Pellix part PX2F12A in tclsh: load_devices (the assembler's
# register_all) leaves it out, fwhost::register_part registers it; the part
# is opened, an attribute and bits are written and read, the SOF is written
# under out/, reopened with its bits and metadata, and written again byte
# for byte. Argument: the build's package directory.
source [file join [file dirname [info script]] setup.tcl]
open_session

check "register_all leaves the Pellix device out" [lsearch [get_devices] px2] -1
check_error "not opened before it is registered" {open_part px2f12a} "Unknown part_name: px2f12a*"
check_error "a part the catalogue does not hold" {fwhost::register_part px9} "the part 'px9' is not in the device database"
fwhost::register_part PX2F12A
check "registered" [lindex [get_devices] end] px2
check "parts of px2" [get_parts px2] px2f12a
# Registering again changes nothing.
fwhost::register_part px2f12a
check "parts of px2, once" [get_parts px2] px2f12a

set h [open_part px2f12a]
check "handle" $h 0
check "part" [get_part_name $h] px2f12a
check "device" [get_device_name $h] px2
# An attribute: plb_mode bypass drives plb_en and plb_byp to 1.
check "set_attribute" [set_attribute $h CORE_0_1.plb_2 plb_mode bypass] 1
check "get_attribute" [get_attribute $h CORE_0_1.plb_2 plb_mode] bypass
check "plb_byp by name" [get_bit $h CORE_0_1.plb_2 plb_byp] 1
# Bits by name and by address: the clock bus's enable on chain 1 (BEADBUS
# offset 16 of PCTRL_0_0; offset 0 was never written: it reads 0) and, in
# the core sector CORE_0_0, lut2 of plb_1 (CRAM data bit 2, address 4 + 2).
check "cbus_on before" [is_bit_defined $h PCTRL_0_0.bbus_0 cbus_on] 0
check "set_bit cbus_on" [set_bit $h PCTRL_0_0.bbus_0 cbus_on 1] 1
check "cbus_on after" [is_bit_defined $h PCTRL_0_0.bbus_0 cbus_on] 1
check "get_bit cbus_on" [get_bit $h PCTRL_0_0.bbus_0 cbus_on] 1
check "BEADBUS offset 16" [get_bit_at_address_beadbus $h 16 PCTRL_0_0.bbus_0] 1
check "BEADBUS offset 0" [get_bit_at_address_beadbus $h 0 PCTRL_0_0.bbus_0] 0
check "set_bit_at_address_cram" [set_bit_at_address_cram $h 2 6 1] 1
check "lut2 of plb_1" [get_bit $h CORE_0_0.plb_1 lut2] 1
check "CRAM outside the namespace" [set_bit_at_address_cram $h 8 0 1] 0

file mkdir out
write_sof $h out/px2.sof
set r [open_sof out/px2.sof]
check "reopened handle" $r 1
check "part of the file" [get_part_name $r] px2f12a
check "device of the file" [get_device_name $r] px2
check "attribute from the file" [get_attribute $r CORE_0_1.plb_2 plb_mode] bypass
check "cbus_on from the file" [get_bit $r PCTRL_0_0.bbus_0 cbus_on] 1
check "lut2 from the file" [get_bit $r CORE_0_0.plb_1 lut2] 1
check "a bit never written" [get_bit $r CORE_0_0.plb_0 plb_en] 0
# A bit vector reads in the order of its bits: lut0 first.
check "plb_lut from the file" [get_attribute $r CORE_0_0.plb_1 plb_lut] 0010
check "metadata device" [get_metadata_value $r device] px2f12a
check "metadata icd_device" [get_metadata_value $r icd_device] px2_icd

# The reopened SOF written again: the same bytes.
write_sof $r out/px2_again.sof
check "written again byte for byte" [expr {[bytes out/px2.sof] eq [bytes out/px2_again.sof]}] 1
check "not empty" [expr {[file size out/px2.sof] > 0}] 1
finish
