/*
 * The smallest running framework for engine tests: the graph model, "EvMg",
 * the test's state machines registered in order, the own framework record,
 * and every plug-in initialised and started.  The loop runs inline with
 * eventMgr_runUntilIdle.
 */
#pragma once

#include "framework/dialog.h"
#include "framework/event_manager.h"
#include "framework/frameworks.h"
#include "framework/fsm_tools.h"
#include "framework/graph_model.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class FrameworkFixture : public ::testing::Test
{
  protected:
    std::vector<std::unique_ptr<Machine>> machines;
    std::vector<FSMInfo *> infos;

    /* Adds a machine to register at boot; the returned definition may still be changed. */
    Machine &add(const char *name, int32_t base, int32_t events, int32_t states = 1)
    {
        machines.emplace_back(new Machine(name, base, events, states));
        return *machines.back();
    }

    void boot()
    {
        seenLog().clear();
        tolvar_plugReset();
        ASSERT_EQ(graph_init(2), 0);
        graph_setInvisibleHook(tolvar_nodeInvisible);
        ASSERT_EQ(eventMgr_openQueue(), 0);
        for (auto &m : machines) {
            FSMInfo *f = tolvarRegisterFSM(&m->def, 1);
            ASSERT_NE(f, nullptr);
            infos.push_back(f);
        }
        ASSERT_EQ(tolvar_frameRegister(FRAME_ID_OWN, -1, -1, 1, 1, 0), 0);
        ASSERT_EQ(tolvar_initPlugins(), 0);
        ASSERT_EQ(tolvar_startPlugins(-1, 0), 0);
    }

    void TearDown() override
    {
        eventMgr_runUntilIdle();
        tolvar_shutdownPlugins();
        tolvar_plugReset();
        tolvar_frameReset();
        fsm_cleanup();
        fsmToolReset();
        dialog_resetCache();
        eventMgr_reset();
    }

    int run()
    {
        return eventMgr_runUntilIdle();
    }
};
