/*
 * The logging assertion handler (see toolkit_assert.h).
 */
#include "gui/bridge/toolkit_assert.h"

#include "framework/log.h"

#include <wx/debug.h>
#include <wx/string.h>

// Sends the toolkit's failed assertions to the log; the handler simply returns, so the code that
// asserted carries on after it.
LOG_MODULE("guiThread", LOG_ERR | LOG_WARN);

namespace
{

void logAssertion(const wxString &file, int line, const wxString &function, const wxString &condition,
                  const wxString &message)
{
    const std::string where = function.utf8_string();
    // An empty function name is logged as "toolkit", and an empty message takes its colon with it.
    logErrorAs(where.empty() ? "toolkit" : where.c_str(), "Toolkit assertion failed at %s:%d: %s%s%s",
               (const char *)file.utf8_str(), line, (const char *)condition.utf8_str(),
               message.empty() ? "" : ": ", (const char *)message.utf8_str());
}

} // namespace

void toolkitAssert_logInstead(void)
{
    wxSetAssertHandler(logAssertion);
}
