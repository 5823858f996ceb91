#pragma once
// The setter of a property a painted item draws with: a new value is stored, announced with the
// item's signal and painted; the same value again does nothing.

namespace nerovik::ui {

template <class Item, class T>
void setPaintedProperty(Item& item, T& field, const T& value, void (Item::*changed)()) {
  if (value == field) return;
  field = value;
  emit(item.*changed)();
  item.update();
}

}  // namespace nerovik::ui
