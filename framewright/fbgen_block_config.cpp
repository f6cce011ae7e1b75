/*
 * Finds a block's device parameters and arguments, first by type and then by name, and hands out
 * the shared block factory. The free functions turn a name into its enum value through
 * NPCF_MANAGER and pass it to the configuration's methods, which walk their lists and take the
 * first match. Reading or writing a parameter value requires the block to have that parameter,
 * while the size and width queries answer 0 for an entry it lacks.
 */
#include "framewright/fbgen_block_config.h"

#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_sblock.h"
#include "support/module_support.h"
#include "progdata/progdata.h"

#include <memory>

namespace {

// The parameter's values, which must exist ("p != nullptr", "data != nullptr").
const std::vector<NPCF_CONST_DATA*>& values_of(const NPCF_PARAMETER* p)
{
    // get_param answers null for a type the block lacks; that null is caught here, so the getters
    // and setters built on this helper carry no check of their own.
    MODULE_ASSERT(p != nullptr);
    const std::vector<NPCF_CONST_DATA*>* data = p->values;
    MODULE_ASSERT(data != nullptr);
    return *data;
}

const std::vector<NPCF_CONST_DATA*>& named_values_of(const NPCF_PARAMETER* p, const std::string& name)
{
    MODULE_ASSERT(p != nullptr);
    // The getter and the setter by name both come through here, so neither accepts an empty name.
    MODULE_ASSERT(!name.empty());
    return values_of(p);
}

template <class MATCH>
NPCF_CONST_DATA* first_element(const std::vector<NPCF_CONST_DATA*>& values, MATCH match)
{
    // Null entries are passed over. Among duplicates the earliest wins, so a setter and a getter
    // given the same key reach the same element.
    for (NPCF_CONST_DATA* element : values)
        if (element != nullptr && match(*element)) return element;
    return nullptr;
}

}  // namespace

NPCF_PARAMETER* FBGEN_BLOCK_CONFIG::get_param(NPCF_PARAMETER_TYPE type) const
{
    for (NPCF_PARAMETER* p : m_params)
        if (p != nullptr && p->parameter_type == type) return p;
    return nullptr;
}

NPCF_ARG* FBGEN_BLOCK_CONFIG::get_arg(NPCF_ARGUMENT_TYPE type) const
{
    for (NPCF_ARG* a : m_args)
        if (a != nullptr && a->arg_type == type) return a;
    return nullptr;
}

DWORD FBGEN_BLOCK_CONFIG::get_param_size(NPCF_PARAMETER_TYPE type) const
{
    const NPCF_PARAMETER* p = get_param(type);
    return p != nullptr ? p->value_count : 0;
}

DWORD FBGEN_BLOCK_CONFIG::get_param_value(NPCF_PARAMETER_TYPE type, DWORD index) const
{
    // The index is compared with each element's offset, not with its place in the vector. With
    // elements at offsets 0 and 4, index 4 finds the second one and index 1 finds none.
    const NPCF_CONST_DATA* element =
        first_element(values_of(get_param(type)), [index](const NPCF_CONST_DATA& e) { return e.get_offset() == index; });
    // A stored 0 and a missing element look the same to the caller.
    return element != nullptr ? element->get_value() : 0;
}

DWORD FBGEN_BLOCK_CONFIG::get_param_value(NPCF_PARAMETER_TYPE type, const std::string& name) const
{
    const NPCF_CONST_DATA* element = first_element(named_values_of(get_param(type), name),
                                                   [&name](const NPCF_CONST_DATA& e) { return e.get_name() == name; });
    return element != nullptr ? element->get_value() : 0;
}

DWORD* FBGEN_BLOCK_CONFIG::get_param_values(NPCF_PARAMETER_TYPE type, DWORD& count) const
{
    const NPCF_PARAMETER* p = get_param(type);
    // Must come before the read of value_count, since values_of is what checks p for null.
    const std::vector<NPCF_CONST_DATA*>& data = values_of(p);
    const DWORD length = p->value_count;
    count = length;
    // Sized by value_count rather than by the number of elements, and zeroed so that gaps read 0:
    // a count of 4 with 7 at offset 0 and 9 at offset 3 gives 7, 0, 0, 9. The unique_ptr frees the
    // array if an exception leaves the loop.
    std::unique_ptr<DWORD[]> values(new DWORD[length]());
    for (auto it = data.begin(); it != data.end(); ++it) {
        if (*it == nullptr) continue;
        // The offset is used as an array index next, so it must lie inside value_count. When two
        // elements share an offset the later one overwrites the earlier, unlike get_param_value,
        // which takes the first.
        MODULE_ASSERT((*it)->get_offset() < length);
        values[(*it)->get_offset()] = (*it)->get_value();
    }
    return values.release();
}

void FBGEN_BLOCK_CONFIG::set_param_value(NPCF_PARAMETER_TYPE type, DWORD index, DWORD value)
{
    NPCF_CONST_DATA* element =
        first_element(values_of(get_param(type)), [index](const NPCF_CONST_DATA& e) { return e.get_offset() == index; });
    if (element != nullptr) element->value = value;
}

void FBGEN_BLOCK_CONFIG::set_param_value(NPCF_PARAMETER_TYPE type, const std::string& name, DWORD value)
{
    NPCF_CONST_DATA* element = first_element(named_values_of(get_param(type), name),
                                             [&name](const NPCF_CONST_DATA& e) { return e.get_name() == name; });
    if (element != nullptr) element->value = value;
}

// --- Access by name ------------------------------------------------------------------------

UINT fbgen_parameter_enum(const std::string& name)
{
    UINT value = 0;
    if (!NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_PARAMETER, name, &value))
        MODULE_INTERNAL_ERROR("Unrecognized parameter name");
    return value;
}

UINT fbgen_argument_enum(const std::string& name)
{
    UINT value = 0;
    if (!NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_ARGUMENT, name, &value))
        MODULE_INTERNAL_ERROR("Unrecognized argument name");
    return value;
}

DWORD fbgen_param_size(const FBGEN_BLOCK_CONFIG& config, const std::string& parameter)
{
    return config.get_param_size(static_cast<NPCF_PARAMETER_TYPE>(fbgen_parameter_enum(parameter)));
}

DWORD fbgen_param_value(const FBGEN_BLOCK_CONFIG& config, const std::string& parameter, DWORD index)
{
    const auto type = static_cast<NPCF_PARAMETER_TYPE>(fbgen_parameter_enum(parameter));
    const DWORD size = config.get_param_size(type);
    // With size 4, index 3 passes and index 4 is reported. A parameter the block lacks has size 0,
    // so no index passes for it.
    if (index >= size)
        MODULE_INTERNAL_ERROR_F("Parameter %s (%d) index (%d) out of range (%d)", parameter.c_str(),
                                static_cast<DWORD>(type), index, size);
    return config.get_param_value(type, index);
}

DWORD fbgen_param_value(const FBGEN_BLOCK_CONFIG& config, const std::string& parameter, const std::string& value_name)
{
    const auto type = static_cast<NPCF_PARAMETER_TYPE>(fbgen_parameter_enum(parameter));
    if (config.get_param_size(type) == 0 && value_name.empty())
        MODULE_INTERNAL_ERROR_F("Paramter %s size is 0 but user expected non-empty return value with name (%s)",
                                parameter.c_str(), value_name.c_str());
    return config.get_param_value(type, value_name);
}

DWORD fbgen_arg_size(const FBGEN_BLOCK_CONFIG& config, const std::string& argument)
{
    NPCF_ARG* arg = config.get_arg(static_cast<NPCF_ARGUMENT_TYPE>(fbgen_argument_enum(argument)));
    if (arg == nullptr) return 0;
    UINT width = 0;
    // The call also fills width, so it has to run before the product: 3 rows of width 2 give 6.
    const std::vector<UINT*> rows = NPCF_MANAGER::get_uint_arg_list(arg, width);
    return static_cast<DWORD>(rows.size()) * width;
}

DWORD fbgen_arg_width(const FBGEN_BLOCK_CONFIG& config, const std::string& argument)
{
    NPCF_ARG* arg = config.get_arg(static_cast<NPCF_ARGUMENT_TYPE>(fbgen_argument_enum(argument)));
    if (arg == nullptr) return 0;
    UINT arg_width = 0;
    // Called for the width alone; the returned rows are dropped.
    NPCF_MANAGER::get_uint_arg_list(arg, arg_width);
    MODULE_ASSERT(arg_width > 0);
    return arg_width;
}

// --- The block factory --------------------------------------------------------------------

namespace {

class FBGEN_BLOCK_FACTORY;
// Declared ahead of the class body because the destructor clears it. It stays null until
// fbgen_get_block_factory is first called.
FBGEN_BLOCK_FACTORY* s_block_factory = nullptr;

class FBGEN_BLOCK_FACTORY : public FBGEN_IBLOCK_FACTORY {
public:
    ~FBGEN_BLOCK_FACTORY() override
    {
        // Once the registered factory is deleted, the next fbgen_get_block_factory call makes a
        // new one instead of returning a dangling pointer. Destroying another instance leaves the
        // pointer alone.
        if (s_block_factory == this) s_block_factory = nullptr;
    }
    FBGEN_IBLOCK* create_sblock(UINT block_type, bool crc, UINT length, bool init_one) override
    {
        return new FBGEN_SBLOCK(block_type, crc, length, init_one, nullptr);
    }
    // A dynamic block of the generator, without frame information,
    // configuration entries or frame manager until the caller gives them.
    FBGEN_DBLOCK* create_dblock(UINT block_type, FBGEN_GEN* gen) override { return new FBGEN_DBLOCK(block_type, gen); }
};

}  // namespace

FBGEN_IBLOCK_FACTORY* fbgen_get_block_factory()
{
    if (s_block_factory == nullptr) s_block_factory = new FBGEN_BLOCK_FACTORY;
    return s_block_factory;
}
