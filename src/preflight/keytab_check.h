#pragma once

#include <string>

#include "preflight/check.h"
#include "preflight/deadline.h"
#include "preflight/kdc.h"        // KeytabProbe
#include "preflight/kdc_place.h"  // KdcPlace, Enrolment

// The two checks of --state that ask the enrolment's KDC (locate_kdc):
// whether this machine's own keys still get it a ticket (keytab), and how
// far that KDC's clock is from this machine's (clock). The clock follows
// the keytab: a KDC that let the keytab's question go unanswered is not
// asked again.

// This machine's keys.
extern const char KEYTAB_FILE[];  // /etc/krb5.keytab

// "keytab": the keys of host/HOST@REALM (the host in lower case) in
// KEYTAB_FILE, opened as open_regular_file opens a file, proven at `place`
// within one step of `deadline` (check_kdc_keytab). Failed when the file
// is absent or no regular file, when it cannot be read as root, when the
// settings are broken, or as keytab_verdict says; skipped when it cannot
// be read without root; a warning when the place has no address. Sets
// `kdc_silent` when the KDC has no address or did not answer.
CheckResult check_keytab(const Enrolment& enrolment, const KdcPlace& place, const Deadline& deadline, bool& kdc_silent);

// The keytab check's verdict on a probe of `principal`'s keys at `place`:
// ok when a ticket was issued; failed when the keytab holds no key of it
// or cannot be read, or when the KDC rejects the key or does not know the
// principal; a warning otherwise (nothing proven: the keytab locked by a
// writer, a clock skew, no answer, another error).
CheckResult keytab_verdict(const KeytabProbe& probe, const std::string& principal, const KdcPlace& place);

// "clock": the clock of the KDC at `place` against this machine's
// (probe_kdc_clock, then clock_verdict), within one step of `deadline`.
// Skipped when the place has no address or `kdc_silent`; a warning when
// the KDC does not answer or its time cannot be read.
CheckResult check_kdc_clock(const Enrolment& enrolment, const KdcPlace& place, bool kdc_silent,
                            const Deadline& deadline);
