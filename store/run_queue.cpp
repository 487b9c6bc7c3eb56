/*
 * Builds a RunUnit from a queue document or a checkpoint task, reading the position from the
 * member that index_key names and the four texts by their names.
 */
#include "store/run_queue.h"

#include "common/json_file.h"

namespace qx {

RunUnit run_unit_from_json(const nlohmann::ordered_json& document, const char* index_key) {
    RunUnit unit;
    unit.index = integer_member(document, index_key);
    unit.province = text_member(document, "province");
    unit.district_row = text_member(document, "district_row");
    unit.district = text_member(document, "district");
    unit.sector = text_member(document, "sector");
    return unit;
}

}  // namespace qx
