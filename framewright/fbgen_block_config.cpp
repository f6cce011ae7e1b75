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
    MODULE_ASSERT(p != nullptr);
    const std::vector<NPCF_CONST_DATA*>* data = p->values;
    MODULE_ASSERT(data != nullptr);
    return *data;
}

const std::vector<NPCF_CONST_DATA*>& named_values_of(const NPCF_PARAMETER* p, const std::string& name)
{
    MODULE_ASSERT(p != nullptr);
    MODULE_ASSERT(!name.empty());
    return values_of(p);
}

template <class MATCH>
NPCF_CONST_DATA* first_element(const std::vector<NPCF_CONST_DATA*>& values, MATCH match)
{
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
    const NPCF_CONST_DATA* element =
        first_element(values_of(get_param(type)), [index](const NPCF_CONST_DATA& e) { return e.get_offset() == index; });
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
    const std::vector<NPCF_CONST_DATA*>& data = values_of(p);
    const DWORD length = p->value_count;
    count = length;
    std::unique_ptr<DWORD[]> values(new DWORD[length]());
    for (auto it = data.begin(); it != data.end(); ++it) {
        if (*it == nullptr) continue;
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

// --- The block factory --------------------------------------------------------------------

namespace {

class FBGEN_BLOCK_FACTORY;
FBGEN_BLOCK_FACTORY* s_block_factory = nullptr;

class FBGEN_BLOCK_FACTORY : public FBGEN_IBLOCK_FACTORY {
public:
    ~FBGEN_BLOCK_FACTORY() override
    {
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
