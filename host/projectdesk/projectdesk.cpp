/*
 * Keeps the session's project in one function-local static owner that the static calls share, so a
 * pointer they return dies when that project is replaced or closed.
 */
#include "projectdesk/projectdesk.h"

#include <memory>

namespace {
std::unique_ptr<PROJ_PROJECT>& current()
{
    static std::unique_ptr<PROJ_PROJECT> project;
    return project;
}
}  // namespace

PROJ_PROJECT* PROJ_PROJECT::get_current_project() { return current().get(); }

PROJ_PROJECT* PROJ_PROJECT::open_project(const std::string& name)
{
    current().reset(new PROJ_PROJECT(name));
    return current().get();
}

void PROJ_PROJECT::close_project() { current().reset(); }

void PROJ_PROJECT::set_active_revision(const std::string& revision)
{
    m_revision = revision;
    // The flag keeps an empty revision name distinct from no revision.
    m_has_revision = true;
}

void PROJ_PROJECT::clear_active_revision()
{
    m_revision.clear();
    m_has_revision = false;
}
