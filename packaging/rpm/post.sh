# %post: applies the touchpad rule to the touchpads plugged in. $1 is the
# number of installed versions: 1 on the first installation.

#@touchpad-access@

if swipedrag_root_is_running_system; then
  swipedrag_apply_rule_to_touchpads
fi
if [ "$1" -eq 1 ]; then
  swipedrag_first_install_message
fi
exit 0
