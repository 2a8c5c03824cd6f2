# Tests of the view model's operations (engine control, latency probe,
# account flows and node list), included by CMakeLists.txt.
qv_add_app_test(NAME app_engine_controller_test
  SOURCES model/EngineControllerTest.cpp
  LIBS quillvane_app_model Qt6::Widgets Qt6::Test
  LABELS unit
  TIMEOUT 180)
target_compile_definitions(app_engine_controller_test PRIVATE
  QV_FAKE_ENGINE_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/support/fake-engine.sh")

qv_add_app_test(NAME app_engine_cleanup_test
  SOURCES model/EngineCleanupTest.cpp
  LIBS quillvane_app_model Qt6::Widgets
  LABELS unit)

qv_add_app_test(NAME app_latency_probe_test
  SOURCES model/LatencyProbeTest.cpp
  LIBS quillvane_app_model Qt6::Widgets Qt6::Test
  LABELS unit
  TIMEOUT 120)

qv_add_test(NAME app_latency_probe_netns_test
  SOURCES model/LatencyProbeNetnsTest.cpp
  LIBS quillvane_app_model quillvane_netns
  LABELS e2e
  TIMEOUT 60)

qv_add_test(NAME app_engine_log_test
  SOURCES model/EngineLogTest.cpp
  LIBS quillvane_app_model
  LABELS unit)

# The account flows and node list against the fake service over real HTTP.
qv_add_app_test(NAME app_account_flows_test
  SOURCES model/AccountFlowsTest.cpp
  LIBS quillvane_app_model quillvane_fake_service Qt6::Widgets Qt6::Test
  LABELS unit
  TIMEOUT 180)

# The app with the real engine against the test node, in a private host; the
# engine with the short China list (the point is the app's side of smart
# mode). Every wait in it is bounded; the time-out only stops a hang.
qv_add_test(NAME app_engine_e2e_test
  SOURCES model/AppEngineE2eTest.cpp ${PROJECT_SOURCE_DIR}/macos-client/tests/private_engine_host.cpp
    ${PROJECT_SOURCE_DIR}/macos-client/tests/host_dns_traffic.cpp ${PROJECT_SOURCE_DIR}/macos-client/tests/wrapped_tool.cpp
  LIBS quillvane_app_model quillvane_fake_service quillvane_netns quillvane_private_host quillvane_fake_dns
    Qt6::Widgets Qt6::Test
  LABELS e2e
  TIMEOUT 900)
target_include_directories(app_engine_e2e_test PRIVATE ${PROJECT_SOURCE_DIR}/macos-client/tests)
target_compile_definitions(app_engine_e2e_test PRIVATE
  QV_TESTNODE_BIN="$<TARGET_FILE:quillvane-testnode>" QV_ENGINE_BIN="$<TARGET_FILE:quillvane-macos-short-list>"
  QV_ENGINE_CN_IPV4_BLOCKS=$<TARGET_PROPERTY:quillvane-macos-short-list,QV_CN_IPV4_BLOCKS>)
add_dependencies(app_engine_e2e_test quillvane-testnode quillvane-macos-short-list)
