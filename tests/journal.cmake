# The change journal: partial rescans against full ones over random changes, the fallbacks, and the cost of one
# change. The test walks the tree with the product's own snapshot code, so it links the core beside the host.
# Under heavy load Wine stops reporting changes in some subfolders that existed before the watch was opened,
# to notifications and journals alike (measured: 8 of 45 single writes unreported while the rest of the suite
# ran, 0 of 60 without it). These tests need every record, so each runs alone.
kovra_test(journal_test journal_test.cpp files.cpp snapshot_check.cpp $<TARGET_OBJECTS:kovraresources> SERIAL)
target_link_libraries(journal_test PRIVATE kovracore)
