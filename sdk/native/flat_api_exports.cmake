# The flat API's exported functions, by name: what every deliverable's export
# table holds of the flat API (the sensor-data stream functions are never among
# them). Checked with tests/export_table.cmake of the engine plug-in.
set(VANTREL_FLAT_API_EXPORTS
  q7_startup q7_shutdown q7_sysListHmd
  q7_sysReserveHmd q7_hmdConnect q7_hmdCheckConnection q7_hmdGetIdentifier q7_hmdRelease
  q7_hmdGetPose q7_hmdSendFrame q7_hmdGetParam q7_sysGetParam q7_hmdGetChangedParams q7_sysGetGameboardSize
  q7_hmdListWands q7_hmdSubscribeWands q7_wndReadStream q7_wndUnsubscribe)
