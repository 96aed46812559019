#pragma once

#include <cstddef>

#include "domain_install/scripts.h"

// What the C++ tests know of the stage lists, asked of the code: no test
// writes a count of stages or a stage's place down. The manual page is the
// one written copy of the lists (tests/data/data_test.py holds it against
// the code); the Python tests have tests/stage_table.py.
struct StageTable {
    std::size_t joins;       // join stages
    std::size_t removals;    // removal stages
    std::size_t join_stage;  // the join stage's number, from 1
};

inline StageTable stage_table()
{
    return {get_stages(JoinData{}).size(), del_stages("ws01").size(), JOIN_STAGE_INDEX + 1};
}
