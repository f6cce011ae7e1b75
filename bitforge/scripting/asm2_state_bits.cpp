// Bit access and positions on open devices: positions from the sector
// types of the type database, single bits of the device's bit-model
// sectors read, tested and written by position, by uid and bit name, or at
// an address, and the sizes of namespaces. The thin commands come from the
// tables of asm2_state_impl.h.
#include "bitforge/asm2_util.h"
#include "bitforge/scripting/asm2_state_impl.h"
#include "bitmodel/asmm.h"
#include "support/module_support.h"
#include "typevault/asmmdb.h"

#include <ostream>

namespace {

// A null name reads as the empty string, since building a std::string from a null pointer is
// undefined. Such a name then goes through the same symbol lookup as any other.
std::string text_of(const char* text) { return text != nullptr ? text : ""; }

// Wraps a database position for scripts. Validity is not tested here: an invalid position travels
// on as its raw value, and the bit functions test it after dpos_of has turned it back.
ASM2_ISCRIPTING0::DEVICE_POSITION position_of(ASMMDB_TYPE_DPOS position) { return {position.value()}; }

// The inverse of position_of. The number may come straight from a script, so is_valid() has to be
// asked before the result is used to reach a bit.
ASMMDB_TYPE_DPOS dpos_of(ASM2_ISCRIPTING0::DEVICE_POSITION position) { return ASMMDB_TYPE_DPOS(position.get_dpos()); }

// Coordinates reach the database as unsigned values: a negative one is far
// outside every namespace.
std::uint32_t coordinate(std::int32_t value) { return static_cast<std::uint32_t>(value); }

// Shared by the two ways get_bit_in_sector can fail, an invalid position and a bit the sector has
// no value for. It must not return: the caller goes on to report its local bit, which would then
// read as 0.
[[noreturn]] void undefined_bit()
{
    // The message is a fixed string; the condition it spells is not evaluated here.
    MODULE_INTERNAL_ERROR("asmm_sector.get_bit(ASMMDB_TYPE_DPOS(dpos.get_dpos()), bit) == true");
}

}  // namespace

// Prints a scripting position in the form the database's own position type prints, so both look
// alike in output.
std::ostream& operator<<(std::ostream& out, ASM2_ISCRIPTING0::DEVICE_POSITION position)
{
    return out << ASMMDB_TYPE_DPOS(position.get_dpos());
}

// ---------------------------------------------------------------- sectors and positions

ASMM_ISECTOR& ASM2_STATE::sector_at(HANDLE handle, const SECTOR_ADDRESS& address)
{
    // Raises an error by itself when the handle's instance has no bit model, so the reference can
    // be used at once.
    ASMM_IDEVICE& device = bit_model_of(handle);
    // A sector address outside the device is refused before the bit model
    // is asked for it.
    if (address.kind < 0 || address.row < 0 || address.column < 0 ||
        device.get_type().get_type_sector(coordinate(address.kind), coordinate(address.row),
                                          coordinate(address.column), address.druvel) == nullptr)
        MODULE_INTERNAL_ERROR_F("No sector at %d, %d, %d", address.kind, address.row, address.column);
    // The signs were tested above, so these conversions keep the values unchanged.
    return device.get_sector(coordinate(address.kind), coordinate(address.row), coordinate(address.column),
                             address.druvel);
}

// Goes through sector_at rather than asking the device type directly, so that position queries
// refuse a sector outside the device with the same error as bit accesses.
const ASMMDB_ITYPE_SECTOR& ASM2_STATE::sector_type_at(HANDLE handle, const SECTOR_ADDRESS& address)
{
    return *sector_at(handle, address).get_type_sector();
}

// Size of a namespace along one coordinate, as a count: a result of 10 means offsets 0 to 9.
// `which` matters only for a namespace of two coordinates, where 0 picks the data width and any
// other value the address width.
std::int32_t ASM2_STATE::get_max_in_sector(HANDLE handle, I32 kind, I32 row, I32 column, NS nspace, I32 which,
                                           SYM druvel)
{
    const ASMMDB_TYPE_NSPACE& descriptor =
        sector_type_at(handle, {kind, row, column, druvel}).get_nspace(coordinate(nspace));
    // The size is the number of coordinates that address the namespace, not its number of bits.
    // Any value but 1 or 2 is an error, because no single width would describe it.
    switch (descriptor.get_size()) {
    case 1: return static_cast<std::int32_t>(descriptor.get_width());
    case 2: return static_cast<std::int32_t>(which == 0 ? descriptor.get_data_width() : descriptor.get_add_width());
    default: MODULE_INTERNAL_ERROR("unexpected size");
    }
}

// The short form for sector 0, 0, 0 with a default druvel. The other commands without a sector
// address in this file use the same defaults.
std::int32_t ASM2_STATE::get_max(HANDLE handle, NS nspace, I32 which)
{
    return get_max_in_sector(handle, 0, 0, 0, nspace, which, SYM());
}

// An address outside the sector's namespace is not an error here: the database's answer is
// returned untested, and the caller has to check it. Only a bad sector address raises.
ASM2_ISCRIPTING0::DEVICE_POSITION ASM2_STATE::get_position_2d_in_sector(HANDLE handle, I32 kind, I32 row,
                                                                        I32 column, NS nspace, I32 bdata, I32 badd,
                                                                        SYM druvel)
{
    const ASMMDB_ITYPE_SECTOR& type = sector_type_at(handle, {kind, row, column, druvel});
    // Negative coordinates become very large ones, so bdata -1 is looked up as 4294967295 and not
    // as the last column.
    return position_of(type.get_position_2d(coordinate(nspace), coordinate(bdata), coordinate(badd)));
}

ASM2_ISCRIPTING0::DEVICE_POSITION ASM2_STATE::get_position_2d(HANDLE handle, NS nspace, I32 bdata, I32 badd)
{
    return get_position_2d_in_sector(handle, 0, 0, 0, nspace, bdata, badd, SYM());
}

// The routing form takes a flag next to the index and passes both to the database unchecked. The
// routing commands made from the table below fix the flag at 0, so another flag can be given only
// through this function or its short form.
ASM2_ISCRIPTING0::DEVICE_POSITION ASM2_STATE::get_routing_position_in_sector(HANDLE handle, I32 kind, I32 row,
                                                                             I32 column, NS nspace, I32 flag,
                                                                             I32 index, SYM druvel)
{
    const ASMMDB_ITYPE_SECTOR& type = sector_type_at(handle, {kind, row, column, druvel});
    return position_of(type.get_routing_position(coordinate(nspace), coordinate(flag), coordinate(index)));
}

ASM2_ISCRIPTING0::DEVICE_POSITION ASM2_STATE::get_routing_position(HANDLE handle, NS nspace, I32 flag, I32 index)
{
    return get_routing_position_in_sector(handle, 0, 0, 0, nspace, flag, index, SYM());
}

// One-coordinate form: the offset counts within the namespace, and the result is a position in the
// addressed sector.
ASM2_ISCRIPTING0::DEVICE_POSITION ASM2_STATE::get_position_1d_in_sector(HANDLE handle, I32 kind, I32 row,
                                                                        I32 column, NS nspace, I32 offset,
                                                                        SYM druvel)
{
    return position_of(sector_type_at(handle, {kind, row, column, druvel}).get_position_1d(coordinate(nspace),
                                                                                           coordinate(offset)));
}

ASM2_ISCRIPTING0::DEVICE_POSITION ASM2_STATE::get_position_1d(HANDLE handle, NS nspace, I32 offset)
{
    return get_position_1d_in_sector(handle, 0, 0, 0, nspace, offset, SYM());
}

// Resolves a uid and a bit name to a sector and a position in it. Unknown names raise an error,
// but an invalid position is returned as it is: is_bit_defined and set_bit turn it into false,
// get_bit into an error.
ASM2_STATE::BIT_OF_UID ASM2_STATE::locate_bit(HANDLE handle, const char* uid, const char* bit)
{
    const ASMMDB_ITYPE_DEVICE& type = bit_model_of(handle).get_type();
    const std::string uid_name = text_of(uid);
    const std::string bit_name = text_of(bit);
    const ASMMDB_SYMBOL uid_symbol = type.get_symbols()->get_symbol(uid_name.c_str());
    // The uid is tested before the bit name, so when both are unknown the error names the uid.
    if (uid_symbol.is_null()) MODULE_INTERNAL_ERROR_F("Unknown uid = %s", uid_name.c_str());
    const ASMMDB_SYMBOL bit_symbol = type.get_symbols()->get_symbol(bit_name.c_str());
    if (bit_symbol.is_null()) MODULE_INTERNAL_ERROR_F("Unknown bit name = %s", bit_name.c_str());
    // Uids and bit names share one symbol table, so a bit name given as the uid can pass the null
    // test above. locate_uid still refuses it if the device type has no placement for it.
    BIT_OF_UID found{locate_uid(handle, uid), {}};
    // The position is looked up in the type of the sector where the uid is placed, so it has
    // meaning only together with found.address. The two must be passed on as a pair.
    found.position =
        position_of(sector_type_at(handle, found.address).get_position(uid_symbol.get_id(), bit_symbol.get_id()));
    return found;
}

// Returns the position without its sector. To use it with the position commands, the caller must
// name the sector the uid is placed in; the short forms address sector 0, 0, 0.
ASM2_ISCRIPTING0::DEVICE_POSITION ASM2_STATE::get_bit_position(HANDLE handle, TEXT uid, TEXT bit)
{
    return locate_bit(handle, uid, bit).position;
}

// ---------------------------------------------------------------- bits at positions

bool ASM2_STATE::is_bit_defined_in_sector(HANDLE handle, I32 kind, I32 row, I32 column, POS position, SYM druvel)
{
    // The sector is resolved before the position is looked at, so a bad sector address raises an
    // error even when the position is invalid too.
    ASMM_ISECTOR& sector = sector_at(handle, {kind, row, column, druvel});
    if (!dpos_of(position).is_valid()) return false;
    // get_bit needs somewhere to put the value, but only its return value counts here: it tells
    // whether the bit is defined.
    bool bit = false;
    return sector.get_bit(dpos_of(position), bit);
}

bool ASM2_STATE::is_bit_defined_at(HANDLE handle, POS position)
{
    return is_bit_defined_in_sector(handle, 0, 0, 0, position, SYM());
}

// Reads one bit as 0 or 1. There is no return value for failure, so a caller unsure of the bit
// should ask is_bit_defined_in_sector first.
int ASM2_STATE::get_bit_in_sector(HANDLE handle, I32 kind, I32 row, I32 column, POS position, SYM druvel)
{
    ASMM_ISECTOR& sector = sector_at(handle, {kind, row, column, druvel});
    bool bit = false;
    // The order matters: the sector is asked only once the position is known to be valid, and
    // `bit` is used only if get_bit filled it.
    if (!dpos_of(position).is_valid() || !sector.get_bit(dpos_of(position), bit)) undefined_bit();
    return bit ? 1 : 0;
}

int ASM2_STATE::get_bit_at(HANDLE handle, POS position) { return get_bit_in_sector(handle, 0, 0, 0, position, SYM()); }

// False means the position was invalid and nothing was written; a bad sector address raises
// instead. The value is stored as given, without the negation that attribute writes apply to
// inverted bits.
bool ASM2_STATE::set_bit_in_sector(HANDLE handle, I32 kind, I32 row, I32 column, POS position, bool value,
                                   SYM druvel)
{
    ASMM_ISECTOR& sector = sector_at(handle, {kind, row, column, druvel});
    if (!dpos_of(position).is_valid()) return false;
    sector.set_bit(dpos_of(position), value);
    return true;
}

bool ASM2_STATE::set_bit_at(HANDLE handle, POS position, bool value)
{
    return set_bit_in_sector(handle, 0, 0, 0, position, value, SYM());
}

// Raises the error for an address read that found no valid position, naming the command, the
// coordinates and the range that would have been accepted. The table's getters call it before
// reading, since undefined_bit could name none of these.
void ASM2_STATE::no_bit_at_address(const char* command, HANDLE handle, const SECTOR_ADDRESS& address, NS nspace,
                                   const std::string& shape, const std::string& coordinates)
{
    const ASMMDB_TYPE_NSPACE& descriptor = sector_type_at(handle, address).get_nspace(coordinate(nspace));
    const char* name = asmmdb_nspace_name(coordinate(nspace));
    const std::string where = safe_sprintf("sector %d, %d, %d", address.kind, address.row, address.column);
    // An empty namespace gets its own message and has to be handled first: the bounds below
    // subtract 1 from a count, and with 0 bits there is no last index to name.
    if (descriptor.get_bit_count() == 0)
        MODULE_INTERNAL_ERROR_F("%s: the %s has no %s", command, where.c_str(), name);
    std::string bounds;
    // The shape is the table's shape name as text. Routing is tested before the size because its
    // index is bounded by the total bit count, whatever the number of coordinates.
    if (shape == "ROUTING")
        bounds = "routing index 0 to " + std::to_string(descriptor.get_bit_count() - 1);
    else if (descriptor.get_size() == 2)
        bounds = "bdata 0 to " + std::to_string(descriptor.get_data_width() - 1) + ", badd 0 to " +
                 std::to_string(descriptor.get_add_width() - 1);
    else
        bounds = "offset 0 to " + std::to_string(descriptor.get_width() - 1);
    // With offset 12 in a one-coordinate namespace of width 10, the message says that offset 12 is
    // outside it and ends in "(offset 0 to 9)".
    MODULE_INTERNAL_ERROR_F("%s: %s is outside the %s of the %s (%s)", command, coordinates.c_str(), name,
                            where.c_str(), bounds.c_str());
}

// ---------------------------------------------------------------- bits by name

bool ASM2_STATE::is_bit_defined(HANDLE handle, TEXT uid, TEXT bit)
{
    // Only the bit may be missing without an error: an unknown uid or bit name raises in
    // locate_bit instead of answering false.
    const BIT_OF_UID b = locate_bit(handle, uid, bit);
    if (!dpos_of(b.position).is_valid()) return false;
    return is_bit_defined_in_sector(handle, b.address.kind, b.address.row, b.address.column, b.position,
                                    b.address.druvel);
}

// Returns the bit as the sector stores it. For an inverted bit this can differ from what the
// attribute commands show, as they negate it back.
int ASM2_STATE::get_bit(HANDLE handle, TEXT uid, TEXT bit)
{
    const BIT_OF_UID b = locate_bit(handle, uid, bit);
    return get_bit_in_sector(handle, b.address.kind, b.address.row, b.address.column, b.position, b.address.druvel);
}

// Returns false if the named bit has no valid position in the uid's sector; unknown names raise an
// error.
bool ASM2_STATE::set_bit(HANDLE handle, TEXT uid, TEXT bit, bool value)
{
    const BIT_OF_UID b = locate_bit(handle, uid, bit);
    return set_bit_in_sector(handle, b.address.kind, b.address.row, b.address.column, b.position, value,
                             b.address.druvel);
}

// ---------------------------------------------------------------- bits of a block instance's sector

int ASM2_STATE::read_instance_bit(HANDLE handle, const char* uid, IASMMDB::NSPACE_TYPE nspace, bool one_d,
                                  std::int32_t a, std::int32_t b)
{
    // The uid serves only to find the sector. The coordinates count within that sector's namespace
    // and not from the block instance, so two uids in one sector reach the same bit with the same
    // coordinates.
    const SECTOR_ADDRESS address = locate_uid(handle, uid);
    ASMM_ISECTOR& sector = sector_at(handle, address);
    // `a` is the offset or bdata, depending on one_d; `b` is badd and is ignored for an offset.
    const ASMMDB_TYPE_DPOS position =
        one_d ? sector.get_type_sector()->get_position_1d(nspace, coordinate(a))
              : sector.get_type_sector()->get_position_2d(nspace, coordinate(a), coordinate(b));
    // Unlike get_bit_in_sector, this read does not raise for a bad address or an undefined bit. It
    // prints a message and returns 0, so the result alone cannot be told from a bit that is 0.
    if (!position.is_valid()) {
        asm2_print_message(2, one_d ? "device position at offset is invalid"
                                    : "device position at bdata and badd is invalid");
        return 0;
    }
    bool bit = false;
    if (sector.get_bit(position, bit)) return bit ? 1 : 0;
    // Two calls because the formats take different numbers of arguments.
    if (one_d)
        asm2_print_message(2, "bit value at offset - %d is not defined", a);
    else
        asm2_print_message(2, "bit value at bdata - %d and badd - %d is not defined", a, b);
    return 0;
}

// Finds the bit exactly as read_instance_bit does, so a write and a read with the same arguments
// reach the same one.
bool ASM2_STATE::write_instance_bit(HANDLE handle, const char* uid, IASMMDB::NSPACE_TYPE nspace, bool one_d,
                                    std::int32_t a, std::int32_t b, bool value)
{
    const SECTOR_ADDRESS address = locate_uid(handle, uid);
    ASMM_ISECTOR& sector = sector_at(handle, address);
    const ASMMDB_TYPE_DPOS position =
        one_d ? sector.get_type_sector()->get_position_1d(nspace, coordinate(a))
              : sector.get_type_sector()->get_position_2d(nspace, coordinate(a), coordinate(b));
    // Nothing is written for an invalid position; the caller gets a message and false, not an
    // error.
    if (!position.is_valid()) {
        asm2_print_message(2, one_d ? "device position at offset is invalid"
                                    : "device position at bdata and badd is invalid");
        return false;
    }
    sector.set_bit(position, value);
    return true;
}

// ---------------------------------------------------------------- the tables

#define ASM2_STATE_ARGS_2D bdata, badd
// These names must match the parameters that the ASM2_STATE_COORDS_ macros declare, since the
// short forms pass them on to the _in_sector forms by name.
#define ASM2_STATE_ARGS_1D offset
#define ASM2_STATE_ARGS_ROUTING index
// The position of each shape's coordinates in the addressed sector.
#define ASM2_STATE_POSITION_2D(nspace) get_position_2d_in_sector(handle, kind, row, column, nspace, bdata, badd, druvel)
// Expands inside the generated _in_sector functions and picks up handle, kind, row, column and
// druvel from their parameters, so those names cannot be changed on one side only.
#define ASM2_STATE_POSITION_1D(nspace) get_position_1d_in_sector(handle, kind, row, column, nspace, offset, druvel)
// The 0 is the routing flag, which the table's commands do not expose.
#define ASM2_STATE_POSITION_ROUTING(nspace) \
    get_routing_position_in_sector(handle, kind, row, column, nspace, 0, index, druvel)
// The coordinates of each shape, as an address read's error names them.
#define ASM2_STATE_DESCRIBE_2D "bdata " + std::to_string(bdata) + ", badd " + std::to_string(badd)
// Yields a std::string such as "offset 12", which no_bit_at_address places in its message.
#define ASM2_STATE_DESCRIBE_1D "offset " + std::to_string(offset)
#define ASM2_STATE_DESCRIBE_ROUTING "routing index " + std::to_string(index)
// The instance commands' coordinates.
#define ASM2_STATE_INSTANCE_ARGS_2D false, bdata, badd
// The leading true selects the offset form of read_instance_bit and write_instance_bit; the
// trailing 0 fills the unused second coordinate.
#define ASM2_STATE_INSTANCE_ARGS_1D true, offset, 0

// Defines a pair of functions per table entry: the _in_sector form binds the entry's namespace and
// `which`, and the short form calls it for sector 0, 0, 0.
#define ASM2_STATE_DEFINE_MAX(name, nspace, which)                                                     \
    std::int32_t ASM2_STATE::name##_in_sector(HANDLE handle, I32 kind, I32 row, I32 column, SYM druvel) \
    {                                                                                                  \
        return get_max_in_sector(handle, kind, row, column, nspace, which, druvel);                    \
    }                                                                                                  \
    std::int32_t ASM2_STATE::name(HANDLE handle) { return name##_in_sector(handle, 0, 0, 0, SYM()); }
// Expands the table into definitions. A new size command is added as a table entry, with no body
// to write here.
ASM2_STATE_MAX_COMMANDS(ASM2_STATE_DEFINE_MAX)

#define ASM2_STATE_DEFINE_ADDRESS(defined, get, set, nspace, shape)                                                \
    bool ASM2_STATE::defined##_in_sector(HANDLE handle, I32 kind, I32 row, I32 column, ASM2_STATE_COORDS_##shape,  \
                                         SYM druvel)                                                              \
    {                                                                                                             \
        return is_bit_defined_in_sector(handle, kind, row, column, ASM2_STATE_POSITION_##shape(nspace), druvel);  \
    }                                                                                                             \
    bool ASM2_STATE::defined(HANDLE handle, ASM2_STATE_COORDS_##shape)                                            \
    {                                                                                                             \
        return defined##_in_sector(handle, 0, 0, 0, ASM2_STATE_ARGS_##shape, SYM());                              \
    }                                                                                                             \
    int ASM2_STATE::get##_in_sector(HANDLE handle, I32 kind, I32 row, I32 column, ASM2_STATE_COORDS_##shape,      \
                                    SYM druvel)                                                                   \
    {                                                                                                             \
        const POS position = ASM2_STATE_POSITION_##shape(nspace);                                                 \
        if (!dpos_of(position).is_valid())                                                                        \
            no_bit_at_address(#get, handle, {kind, row, column, druvel}, nspace, #shape,                          \
                              ASM2_STATE_DESCRIBE_##shape);                                                       \
        return get_bit_in_sector(handle, kind, row, column, position, druvel);                                    \
    }                                                                                                             \
    int ASM2_STATE::get(HANDLE handle, ASM2_STATE_COORDS_##shape)                                                 \
    {                                                                                                             \
        return get##_in_sector(handle, 0, 0, 0, ASM2_STATE_ARGS_##shape, SYM());                                  \
    }                                                                                                             \
    bool ASM2_STATE::set##_in_sector(HANDLE handle, I32 kind, I32 row, I32 column, ASM2_STATE_COORDS_##shape,     \
                                     bool value, SYM druvel)                                                      \
    {                                                                                                             \
        return set_bit_in_sector(handle, kind, row, column, ASM2_STATE_POSITION_##shape(nspace), value, druvel);  \
    }                                                                                                             \
    bool ASM2_STATE::set(HANDLE handle, ASM2_STATE_COORDS_##shape, bool value)                                    \
    {                                                                                                             \
        return set##_in_sector(handle, 0, 0, 0, ASM2_STATE_ARGS_##shape, value, SYM());                           \
    }
ASM2_STATE_ADDRESS_COMMANDS(ASM2_STATE_DEFINE_ADDRESS)

#define ASM2_STATE_DEFINE_INSTANCE(bus, nspace, shape)                                                     \
    int ASM2_STATE::get_bit_at_address_##bus(HANDLE handle, ASM2_STATE_COORDS_##shape, TEXT uid)          \
    {                                                                                                     \
        return read_instance_bit(handle, uid, nspace, ASM2_STATE_INSTANCE_ARGS_##shape);                  \
    }                                                                                                     \
    bool ASM2_STATE::set_bit_at_address_##bus(HANDLE handle, ASM2_STATE_COORDS_##shape, TEXT uid, bool value) \
    {                                                                                                     \
        return write_instance_bit(handle, uid, nspace, ASM2_STATE_INSTANCE_ARGS_##shape, value);          \
    }
ASM2_STATE_INSTANCE_COMMANDS(ASM2_STATE_DEFINE_INSTANCE)
