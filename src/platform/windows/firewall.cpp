// Windows Firewall through its COM interface (INetFwPolicy2), read only. On the first listen Windows
// asks the user whether to let the program in, and writes the answer as rules for the executable; on
// a network whose profile is "Public" the answer is often no, and phones then cannot reach the PC.
// clang-format off
// <windows.h> before the system headers that build on its types.
#include "platform/windows/win_support.hpp"
#include <netfw.h>
#include <oleauto.h>
// clang-format on

#include "platform/firewall.hpp"

#include <wrl/client.h>

#include <algorithm>
#include <string>
#include <thread>

namespace vyrel::platform {
namespace {

using Microsoft::WRL::ComPtr;

constexpr long PROTOCOL_ANY = 256;  // NET_FW_IP_PROTOCOL_ANY

struct ProfileBit {
    long bit;
    NetworkProfile profile;
};
constexpr ProfileBit PROFILES[] = {
    {NET_FW_PROFILE2_DOMAIN, NetworkProfile::domain},
    {NET_FW_PROFILE2_PRIVATE, NetworkProfile::private_network},
    {NET_FW_PROFILE2_PUBLIC, NetworkProfile::public_network},
};

// A BSTR's text, freed.
std::wstring take(BSTR text) {
    std::wstring result = text != nullptr ? std::wstring(text, ::SysStringLen(text)) : std::wstring();
    ::SysFreeString(text);
    return result;
}

std::wstring own_executable() {
    std::wstring buffer(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return buffer;
}

// True when a rule's local-port list ("*", "5252", "5000-6000,8080", or empty for all) holds `port`.
bool ports_include(const std::wstring& list, std::uint16_t port) {
    if (list.empty() || list == L"*") return true;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(L',', start), list.size());
        const std::wstring item = list.substr(start, end - start);
        const std::size_t dash = item.find(L'-');
        try {
            const unsigned long low = std::stoul(item.substr(0, dash));
            const unsigned long high = dash == std::wstring::npos ? low : std::stoul(item.substr(dash + 1));
            if (port >= low && port <= high) return true;
        } catch (const std::exception&) {
            // A keyword ("RPC", "Teredo"): not a port of ours.
        }
        start = end + 1;
    }
    return false;
}

// What the rules that apply to us say for each profile bit.
struct RuleVerdicts {
    long allowed = 0;  // profile bits with an allowing rule
    long blocked = 0;  // profile bits with a blocking rule (block wins over allow)
};

// The enabled inbound TCP rules for our executable (or for every program) on `port`.
RuleVerdicts read_rules(INetFwPolicy2& policy, std::uint16_t port) {
    RuleVerdicts verdicts;
    ComPtr<INetFwRules> rules;
    ComPtr<IUnknown> enumerator_unknown;
    ComPtr<IEnumVARIANT> enumerator;
    if (FAILED(policy.get_Rules(&rules)) || FAILED(rules->get__NewEnum(&enumerator_unknown)) ||
        FAILED(enumerator_unknown.As(&enumerator)))
        return verdicts;
    const std::wstring executable = windows::lower_case(own_executable());
    VARIANT item;
    ::VariantInit(&item);
    ULONG fetched = 0;
    while (enumerator->Next(1, &item, &fetched) == S_OK && fetched == 1) {
        ComPtr<INetFwRule> rule;
        if (item.vt == VT_DISPATCH && item.pdispVal != nullptr)
            item.pdispVal->QueryInterface(IID_PPV_ARGS(&rule));
        ::VariantClear(&item);
        if (!rule) continue;
        VARIANT_BOOL enabled = VARIANT_FALSE;
        NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_OUT;
        long protocol = 0;
        if (FAILED(rule->get_Enabled(&enabled)) || enabled == VARIANT_FALSE) continue;
        if (FAILED(rule->get_Direction(&direction)) || direction != NET_FW_RULE_DIR_IN) continue;
        if (FAILED(rule->get_Protocol(&protocol)) ||
            (protocol != NET_FW_IP_PROTOCOL_TCP && protocol != PROTOCOL_ANY))
            continue;
        BSTR application = nullptr;
        if (FAILED(rule->get_ApplicationName(&application))) continue;
        const std::wstring program = windows::lower_case(take(application));
        if (!program.empty() && program != executable) continue;
        BSTR local_ports = nullptr;
        if (FAILED(rule->get_LocalPorts(&local_ports))) continue;
        if (!ports_include(take(local_ports), port)) continue;
        long profiles = 0;
        NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
        if (FAILED(rule->get_Profiles(&profiles)) || FAILED(rule->get_Action(&action))) continue;
        (action == NET_FW_ACTION_ALLOW ? verdicts.allowed : verdicts.blocked) |= profiles;
    }
    return verdicts;
}

std::optional<std::vector<NetworkProfile>> ask_firewall(std::uint16_t port) {
    windows::ComScope com(COINIT_MULTITHREADED);
    ComPtr<INetFwPolicy2> policy;
    if (FAILED(
            ::CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&policy))))
        return std::nullopt;
    long current = 0;
    if (FAILED(policy->get_CurrentProfileTypes(&current))) return std::nullopt;
    const RuleVerdicts rules = read_rules(*policy.Get(), port);
    std::vector<NetworkProfile> blocking;
    for (const auto& [bit, profile] : PROFILES) {
        if ((current & bit) == 0) continue;
        const auto type = static_cast<NET_FW_PROFILE_TYPE2>(bit);
        VARIANT_BOOL enabled = VARIANT_TRUE;
        VARIANT_BOOL block_all = VARIANT_FALSE;
        NET_FW_ACTION default_action = NET_FW_ACTION_BLOCK;
        if (FAILED(policy->get_FirewallEnabled(type, &enabled)) ||
            FAILED(policy->get_BlockAllInboundTraffic(type, &block_all)) ||
            FAILED(policy->get_DefaultInboundAction(type, &default_action)))
            return std::nullopt;
        if (enabled == VARIANT_FALSE) continue;
        const bool let_in = block_all == VARIANT_FALSE && (rules.blocked & bit) == 0 &&
                            ((rules.allowed & bit) != 0 || default_action == NET_FW_ACTION_ALLOW);
        if (!let_in) blocking.push_back(profile);
    }
    return blocking;
}

}  // namespace

std::optional<std::vector<NetworkProfile>> firewall_blocking_profiles(std::uint16_t port) {
    // In a thread of its own: COM's apartment there is ours to choose, whatever the caller's is.
    std::optional<std::vector<NetworkProfile>> result;
    std::thread([&result, port] {
        try {
            result = ask_firewall(port);
        } catch (const std::exception&) {
            result.reset();  // out of memory: nothing to tell
        }
    }).join();
    return result;
}

}  // namespace vyrel::platform
