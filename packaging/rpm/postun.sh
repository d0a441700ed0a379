# %postun: after the last version is removed ($1 is 0), the change event
# finds the rule gone, and the access it gave is taken back. An upgrade
# keeps it.

#@touchpad-access@

if [ "$1" -eq 0 ] && swipedrag_root_is_running_system; then
  swipedrag_apply_rule_to_touchpads
  swipedrag_revoke_touchpad_access
fi
exit 0
