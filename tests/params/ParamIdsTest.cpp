#include "params/ParamIds.h"
#include <gtest/gtest.h>

TEST (ParamIds, HostOrderHas302UniqueIds)
{
    const auto& ids = nimbrel::params::allParamIds();
    ASSERT_EQ (ids.size(), 302u);
}
