/*
 * Turns the KDC text found in settings into an address and port to ask. locate_kdc chooses the
 * text, the Kerberos settings before the enrolment, and kdc_place splits it and resolves the host.
 * Failure travels in the returned place, as an empty address with the reason in `fault`.
 */
#include "preflight/kdc_place.h"

#include "preflight/resolver.h"  // first_address

#include <algorithm>
#include <cstdlib>

KdcPlace kdc_place(const std::string& kdc, const Deadline& deadline)
{
    KdcPlace place;
    std::string host = kdc, port;
    if (!kdc.empty() && kdc[0] == '[') {
        // "[fd00::1]:750" has its bracket at 8: the host is the 7 characters from 1, the port
        // starts at 10.
        std::size_t close = kdc.find(']');
        host = kdc.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (close != std::string::npos && close + 1 < kdc.size() && kdc[close + 1] == ':')
            port = kdc.substr(close + 2);
    } else if (std::count(kdc.begin(), kdc.end(), ':') == 1) {
        host = kdc.substr(0, kdc.find(':'));
        port = kdc.substr(kdc.find(':') + 1);
    }
    place.name = kdc;
    if (!port.empty()) {
        char* rest = nullptr;
        unsigned long number = std::strtoul(port.c_str(), &rest, 10);
        if (*rest != '\0' || number == 0 || number > 65535) {
            place.fault = "неверный порт в «" + kdc + "»";
            return place;
        }
        place.port = static_cast<std::uint16_t>(number);
    }
    std::string fault;
    place.address = first_address(host, deadline.step(), fault);
    if (place.address.empty())
        place.fault = "имя KDC " + host + fault;
    return place;
}

KdcPlace locate_kdc(const Enrolment& enrolment, const Deadline& deadline, const std::string& settings)
{
    const ConfiguredKdc configured = configured_kdc(settings, enrolment.realm, deadline.local_step());
    KdcPlace place;
    // Faulty settings end the search here: falling back to the enrolment's server would hide a
    // fault that stops other Kerberos programs.
    if (!configured.fault.empty()) {
        place.fault = configured.fault;
        place.broken_settings = true;
        return place;
    }
    const std::string kdc = configured.kdc.empty() ? enrolment.server : configured.kdc;
    if (kdc.empty()) {
        place.fault = "ни " + settings + ", ни " + ENROLMENT_FILE + " не называют KDC";
        return place;
    }
    return kdc_place(kdc, deadline);
}
