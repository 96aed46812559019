#pragma once

#include <cstdint>
#include <string>

#include "preflight/deadline.h"
#include "preflight/krb5_conf.h"     // KRB5_CONF
#include "preflight/local_checks.h"  // Enrolment

// Where an enrolled machine's realm has its KDC, for the checks that prove
// the enrolment (--state) and the removal's password: the first KDC that
// this machine's Kerberos settings name for the realm, as the join tool
// left them, else the enrolment's server. A name is resolved with the
// check's own bounded resolver (resolver.h), not libkrb5's.

struct KdcPlace {
    std::string name;     // as configured
    std::string address;  // empty when it does not resolve
    std::uint16_t port = 88;
    std::string fault;    // why there is no address, in Russian
    bool broken_settings = false;  // the fault is in the settings' files: every Kerberos program here fails on them
};

// Where the KDC `kdc` is: "host", "host:port", "[v6]" or "[v6]:port" (an
// IPv6 address without brackets is taken whole, port 88); a host that is
// no address resolved within one step of `deadline`. No address, and
// `fault` says why, for a port that is not 1 to 65535 or a name that does
// not resolve.
KdcPlace kdc_place(const std::string& kdc, const Deadline& deadline);

// The KDC of `enrolment`'s realm: kdc_place() of the first that the
// settings at `settings` name for it (configured_kdc, within a local step
// of `deadline`), else of the enrolment's server. Broken settings when
// configured_kdc finds a fault in their files; a fault when neither names
// a KDC.
KdcPlace locate_kdc(const Enrolment& enrolment, const Deadline& deadline, const std::string& settings = KRB5_CONF);
