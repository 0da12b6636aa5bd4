#pragma once
// Rules about lights: the colour-name and white-tone controls a
// voice-assistant light offers, the voice-assistant operation a capability
// becomes, whether a value fits a capability descriptor, and relinking a
// voice-assistant light to a WiZ light that replaces it.
//
// Pure functions over JSON values: they keep no state and may run on any
// thread. A truth value is never a number here, nor a number a truth value.
// Only the relinking of a home document throws (HomeError); the others answer
// malformed input with an empty map, no operation or false.
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/json.h"

namespace orvello {

class NativeLightingRules {
public:
    // Choice lists hold at most 160 names of 1 to 80 characters (grapheme
    // clusters) each, without white space or line breaks at either end and
    // without repeats (exact comparison); other names are dropped.
    static constexpr std::size_t kMaxChoices = 160;
    static constexpr std::size_t kMaxChoiceLength = 80;

    // The capability descriptors of a voice-assistant light's colour controls:
    // "colorName" {"type": "enum", "choices": ...} from the lighting map's
    // "colorNames" when `controls` (a list of operation names) holds
    // "setColor", and "whiteTone" from "whiteTones" when it holds
    // "setColorTemperature"; a descriptor is left out when its choice list is
    // empty, and everything when `isLight` is false. A "colorNames" or
    // "whiteTones" that is not a list of texts counts as empty.
    static brindle::Json capabilities(const brindle::Json& controls, const brindle::Json& lighting, bool isLight);

    // The voice-assistant operation of a capability: "power" with the truth
    // value true gives "turnOn", with anything else "turnOff"; "brightness"
    // "setBrightness"; "colorName" "setColor"; "whiteTone"
    // "setColorTemperature"; any other key nothing.
    static std::optional<std::string> operation(std::string_view action, const brindle::Json& value);

    // Whether `value` fits the descriptor, by its "type": "boolean" a truth
    // value; "number" a finite number from "min" (else 0) to "max" (else 100),
    // both included; "color" text of "#" and six hexadecimal digits; "enum"
    // text equal to one of "choices" (a list of texts, else nothing fits).
    // Any other type fits nothing.
    static bool validValue(const brindle::Json& descriptor, const brindle::Json& value);

    // The home document (the record "home") with what it says about the
    // device `source` moved onto the light `target`, which replaces it:
    //  - per-device settings ("metadata"): the source record's "name",
    //    "room", "favourite" and "enabled", where it has them, are laid over
    //    the target's entry, which gets "excluded" false and keeps its other
    //    keys; the source's entry gets "excluded" true;
    //  - tiles of "overviewLayout" and "menuLayout" in "preferences": when a
    //    list holds the source's tile, the target's tile is dropped and the
    //    source's takes the target's id in place; the list must then pass
    //    OverviewLayoutValidation; "selectedDevice" follows the source;
    //  - group "members" lists name the target instead of the source, without
    //    repeats;
    //  - scene steps of the source move to the target when the target has the
    //    step's "action" as a capability and the step's "value" fits it.
    // Everything else is copied unchanged, entries of other devices included.
    // Throws HomeError, checked in this order:
    //  - "Choose a discovered WiZ light." when either record lacks a text
    //    "id", the ids are equal, the target's "kind" is not "light", or the
    //    home document, its "metadata" or its "preferences" is not an object
    //    (rather than rebuilding them and losing other devices' settings);
    //  - OverviewLayoutValidation's error for a rewritten layout;
    //  - "Remove this light’s duplicate group entry before linking it." for
    //    the first group that would keep fewer than two members;
    //  - "A saved scene uses a control that this WiZ connection does not
    //    support. Edit that scene before linking." for the first step of the
    //    source that cannot move.
    static brindle::Json relink(const brindle::Json& home, const brindle::Json& source, const brindle::Json& target);

    // The floor plan with every "lights" and "acs" entry whose "link" is
    // {"service": "orvello", "id": sourceID} linked to targetID instead; the
    // rest, links of other services included, is copied unchanged.
    static brindle::Json relinkPlan(const brindle::Json& plan, std::string_view sourceID, std::string_view targetID);
};

}  // namespace orvello
