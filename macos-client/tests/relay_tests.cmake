# Tests of the tunnel device and the packet relay.
qv_add_test(NAME engine_tun_device_test SOURCES device/tun_device_test.cpp LIBS quillvane_engine_fakes)
qv_add_test(NAME engine_tun_linux_test SOURCES device/tun_linux_test.cpp LIBS quillvane_engine quillvane_netns
  LABELS e2e TIMEOUT 120)
qv_add_test(NAME engine_tun_offload_test SOURCES device/tun_offload_test.cpp LIBS quillvane_engine LABELS unit)
qv_add_test(NAME engine_tunnel_test SOURCES tunnel_test.cpp LIBS quillvane_engine_fakes LABELS unit tsan)
qv_add_test(NAME engine_tls_tunnel_stream_test SOURCES tls_tunnel_stream_test.cpp
  LIBS quillvane_engine quillvane_testnode_lib LABELS unit tsan)
qv_add_test(NAME engine_relay_e2e_test SOURCES relay_e2e_test.cpp support/tunnel_harness.cpp
  LIBS quillvane_engine quillvane_netns quillvane_node_handshake LABELS e2e tsan TIMEOUT 120)
target_include_directories(engine_relay_e2e_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
qv_add_test(NAME engine_relay_binary_e2e_test SOURCES relay_binary_e2e_test.cpp LIBS quillvane_netns
  LABELS e2e TIMEOUT 180)
target_compile_definitions(engine_relay_binary_e2e_test PRIVATE
  QV_TESTNODE_BIN="$<TARGET_FILE:quillvane-testnode>" QV_ENGINE_BIN="$<TARGET_FILE:quillvane-macos>")
add_dependencies(engine_relay_binary_e2e_test quillvane-testnode quillvane-macos)
