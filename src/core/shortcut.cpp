#include "core/shortcut.hpp"

#include <plist/plist.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <numeric>
#include <stdexcept>

#include "base/system_texts.hpp"
#include "core/uuid.hpp"
#include "text/utf8.hpp"

namespace vyrel {
namespace {

// The shortcut is described as a plain value tree first and handed to libplist afterwards, so that
// the key order of every dictionary is fixed in one place: libplist writes keys in insertion order.
struct Node {
    enum class Kind { string, integer, array, dict };
    Kind kind = Kind::string;
    std::string text;
    std::uint64_t number = 0;
    std::vector<std::string> keys;  // dict
    std::vector<Node> items;        // array elements, or dict values beside `keys`
};

// UTF-8 without NUL: libplist takes C strings and re-encodes non-ASCII text as UTF-16, which would
// cut or garble anything else.
bool is_plist_text(std::string_view text) {
    return text.find('\0') == std::string_view::npos && is_valid_utf8(text);
}

Node string(std::string_view text) {
    if (!is_plist_text(text)) throw std::invalid_argument("shortcut text is not valid UTF-8 or holds NUL");
    Node node;
    node.text = std::string(text);
    return node;
}

Node integer(std::uint64_t value) {
    Node node;
    node.kind = Node::Kind::integer;
    node.number = value;
    return node;
}

Node array(std::initializer_list<Node> items) {
    Node node;
    node.kind = Node::Kind::array;
    node.items = items;
    return node;
}

Node dict(std::initializer_list<std::pair<std::string_view, Node>> entries) {
    Node node;
    node.kind = Node::Kind::dict;
    for (const auto& [key, value] : entries) {
        node.keys.emplace_back(key);
        node.items.push_back(value);
    }
    return node;
}

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Plist = std::unique_ptr<void, PlistFree>;

Plist checked(plist_t node) {
    if (node == nullptr) throw std::runtime_error("libplist could not create a node");
    return Plist(node);
}

Plist to_plist(const Node& node) {
    switch (node.kind) {
        case Node::Kind::string:
            return checked(plist_new_string(node.text.c_str()));
        case Node::Kind::integer:
            // The writer picks the smallest integer form; 4-byte integers read back unsigned.
            return checked(plist_new_uint(node.number));
        case Node::Kind::array: {
            Plist out = checked(plist_new_array());
            for (const Node& item : node.items) plist_array_append_item(out.get(), to_plist(item).release());
            return out;
        }
        case Node::Kind::dict: {
            std::vector<std::size_t> order(node.keys.size());
            std::iota(order.begin(), order.end(), std::size_t{0});
            // std::string compares bytes as unsigned, which for UTF-8 is the order of character codes.
            std::sort(order.begin(), order.end(),
                      [&](std::size_t a, std::size_t b) { return node.keys[a] < node.keys[b]; });
            Plist out = checked(plist_new_dict());
            for (std::size_t k = 0; k < order.size(); ++k) {
                const std::string& key = node.keys[order[k]];
                if (k > 0 && key == node.keys[order[k - 1]]) throw std::logic_error("duplicate key " + key);
                plist_dict_set_item(out.get(), key.c_str(), to_plist(node.items[order[k]]).release());
            }
            return out;
        }
    }
    throw std::logic_error("unknown node kind");
}

Node repeat_action(std::string_view group_id, std::uint64_t control_flow_mode) {
    return dict({
        {"WFWorkflowActionIdentifier", string("is.workflow.actions.repeat.each")},
        {"WFWorkflowActionParameters",
         dict({{"GroupingIdentifier", string(group_id)}, {"WFControlFlowMode", integer(control_flow_mode)}})},
    });
}

Node upload_action(std::string_view upload_url) {
    // One form field "file" whose value is the loop's current item.
    const Node field = dict({
        {"WFItemType", integer(7)},
        {"WFKey", dict({{"Value", dict({{"string", string("file")}})},
                        {"WFSerializationType", string("WFTextTokenString")}})},
        {"WFValue",
         dict({{"Value", dict({{"OutputName", string("Repeat Item")}, {"Type", string("ActionOutput")}})},
               {"WFSerializationType", string("WFTextTokenAttachment")}})},
    });
    return dict({
        {"WFWorkflowActionIdentifier", string("is.workflow.actions.downloadurl")},
        {"WFWorkflowActionParameters",
         dict({
             {"WFFormValues", dict({{"Value", dict({{"WFDictionaryFieldValueItems", array({field})}})},
                                    {"WFSerializationType", string("WFDictionaryFieldValue")}})},
             {"WFHTTPBodyType", string("Form")},
             {"WFHTTPMethod", string("POST")},
             {"WFURL", string(upload_url)},
         })},
    });
}

Node shortcut(std::string_view upload_url, std::string_view group_id) {
    return dict({
        {"WFWorkflowActions",
         array({
             repeat_action(group_id, 0),
             upload_action(upload_url),
             repeat_action(group_id, 2),
             dict({{"WFWorkflowActionIdentifier", string("is.workflow.actions.vibrate")},
                   {"WFWorkflowActionParameters", dict({})}}),
             dict({{"WFWorkflowActionIdentifier", string("is.workflow.actions.notification")},
                   {"WFWorkflowActionParameters",
                    dict({{"WFNotificationActionBody", string(std::string(SHORTCUT_DONE_MESSAGE))},
                          {"WFNotificationActionTitle", string("Vyrel")}})}}),
         })},
        {"WFWorkflowClientRelease", string("2.0")},
        {"WFWorkflowClientVersion", string("2607.1")},
        {"WFWorkflowIcon", dict({{"WFWorkflowIconGlyphNumber", integer(59698)},
                                 {"WFWorkflowIconStartColor", integer(0xFF4351FF)}})},
        {"WFWorkflowInputContentItemClasses",
         array({string("WFImageContentItem"), string("WFAVAssetContentItem"),
                string("WFGenericFileContentItem"), string("WFPDFContentItem"), string("WFURLContentItem")})},
        {"WFWorkflowMinimumClientVersion", integer(900)},
        {"WFWorkflowTypes", array({string("ActionExtension")})},
    });
}

}  // namespace

std::vector<std::uint8_t> generate_shortcut_plist(std::string_view upload_url) {
    return generate_shortcut_plist(upload_url, generate_uuid_v4());
}

std::vector<std::uint8_t> generate_shortcut_plist(std::string_view upload_url, std::string_view group_id) {
    const Plist root = to_plist(shortcut(upload_url, group_id));
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root.get(), &bytes, &length);
    if (bytes == nullptr || length == 0) {
        plist_to_bin_free(bytes);
        throw std::runtime_error("libplist could not write the shortcut");
    }
    const std::unique_ptr<char, decltype(&plist_to_bin_free)> owned(bytes, &plist_to_bin_free);
    return {reinterpret_cast<const std::uint8_t*>(bytes),
            reinterpret_cast<const std::uint8_t*>(bytes) + length};
}

}  // namespace vyrel
