// PR security data on arbitrary bytes: the parse, then every sector's
// identifier and store, and a second round trip of whatever was accepted.
#include "common/fuzz_support.h"
#include "regionseal/regionseal.h"

#include <memory>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        std::unique_ptr<PRSEC_SECTORS> set(prsec_create_sectors());
        if (!set->parse(fuzz::text(data, size))) return;
        for (int i = 0; i < set->get_nsectors(); ++i) {
            PRSEC_SECTOR* s = set->get_sector_at(i);
            (void)s->get_id().get_key();
            if (const PRSEC_VECTOR_STORE* store = s->find_vector_store())
                for (int k = 1; k < store->get_num_sizes(); ++k) (void)store->get_entries(k).size();
        }
        std::string again;
        if (!set->serialize(again) || !set->parse(again)) throw std::logic_error("accepted data does not round-trip");
    });
    return 0;
}
