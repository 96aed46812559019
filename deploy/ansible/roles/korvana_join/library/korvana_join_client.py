#!/usr/bin/python3
# Reads, without changing anything, what the role needs to know of a host.
from __future__ import annotations

import configparser

from ansible.module_utils.basic import AnsibleModule

DOCUMENTATION = r"""
module: korvana_join_client
short_description: What a host has of a Korvana join
description:
  - Reads the host's FreeIPA client configuration, C(/etc/ipa/default.conf), which the FreeIPA
    client installer writes on enrolment and removes on uninstall.
  - Only when the host is enrolled, and C(services) names any, asks C(systemctl is-enabled) about them.
  - Reads the installed version of C(package) from dpkg.
  - Changes nothing, so it runs in check mode too.
options:
  services:
    description: The units whose enabled state tells a finished join.
    type: list
    elements: str
    required: true
  package:
    description: The package whose installed version is read.
    type: str
    default: korvana-join
  config:
    description: The FreeIPA client configuration.
    type: path
    default: /etc/ipa/default.conf
"""

RETURN = r"""
enrolled: {description: whether the configuration exists, type: bool, returned: always}
domain: {description: its domain, or empty, type: str, returned: always}
host: {description: its host (the fully qualified name), or empty, type: str, returned: always}
server: {description: its server, or empty, type: str, returned: always}
services: {description: each unit's answer to is-enabled, when enrolled, type: dict, returned: always}
services_enabled: {description: whether every unit is enabled, type: bool, returned: always}
package_version: {description: the installed version, or empty, type: str, returned: always}
"""


def read_config(path):
    """The [global] section of the FreeIPA client configuration, or None."""
    parser = configparser.RawConfigParser()
    try:
        with open(path, encoding="utf-8") as f:
            parser.read_file(f)
    except FileNotFoundError:
        return None
    return dict(parser.items("global")) if parser.has_section("global") else {}


def main():
    module = AnsibleModule(
        argument_spec=dict(
            services=dict(type="list", elements="str", required=True),
            package=dict(type="str", default="korvana-join"),
            config=dict(type="path", default="/etc/ipa/default.conf"),
        ),
        supports_check_mode=True,
    )
    try:
        config = read_config(module.params["config"])
    except (OSError, UnicodeDecodeError, configparser.Error) as e:
        module.fail_json(msg=f"cannot read {module.params['config']}: {e}")

    services, units = {}, module.params["services"]
    if config is not None and units:
        rc, out, err = module.run_command([module.get_bin_path("systemctl", required=True), "is-enabled"] + units)
        answers = out.split()
        services = {unit: answers[i] if i < len(answers) else "unknown" for i, unit in enumerate(units)}

    version = ""
    dpkg_query = module.get_bin_path("dpkg-query")
    if dpkg_query:
        rc, out, err = module.run_command(
            [dpkg_query, "-W", "-f=${db:Status-Status} ${Version}", module.params["package"]])
        status, _, installed = out.partition(" ")
        if rc == 0 and status == "installed":
            version = installed.strip()

    enrolled, config = config is not None, config or {}
    module.exit_json(
        changed=False,
        enrolled=enrolled,
        domain=config.get("domain", ""),
        host=config.get("host", ""),
        server=config.get("server", ""),
        services=services,
        services_enabled=bool(services) and all(state == "enabled" for state in services.values()),
        package_version=version,
    )


if __name__ == "__main__":
    main()
