/*
 * Holds the join program's path and builds a fresh service list per call.
 */
#include "domain_install/stage_names.h"

const char JOIN_TOOL[] = "/usr/bin/velto-freeipa-client";

std::vector<std::string> joined_services()
{
    return {"korvana-client-rdm.service", "korvana-client-service-discovery.service", "zabbix-agent.service"};
}
