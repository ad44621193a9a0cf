#include "framework/ipc_mgr.h"

#include <gtest/gtest.h>

TEST(IpcMgr, Placeholder)
{
    EXPECT_EQ(ipcMgr_startup(), -1);
}
