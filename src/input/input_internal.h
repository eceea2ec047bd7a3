// What the pen and key paths (input.cpp) and focus navigation (focus.cpp)
// share inside the input layer.
#pragma once

#include "input/input.h"

namespace vok::input {

// Shows the button records of a visual state (kButtonUp / Over / Down) as
// children of the button: records of the old state only are removed, records
// of the new state only are placed.
void setButtonVisualState(movie::DisplayObject* button, uint8_t state);

// Every button and editable text field of the display tree, depth first,
// each before its children (invisible ones included); returns the count.
int32_t collectFocusables(InputLayer& layer);
bool visibleWithAncestors(const movie::DisplayObject* object);

// Tab, arrows, enter and space move or press the focus; true when the key
// was taken for navigation.
bool navigateFocus(InputLayer& layer, int32_t code);
// The focus rectangle is redrawn away and the focus record emptied.
void clearFocusRectangle(InputLayer& layer);
// A display object is about to be freed: no focus record may keep it.
void forgetFocusOf(InputLayer& layer, const movie::DisplayObject* object);

} // namespace vok::input
