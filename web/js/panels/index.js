export default ['photo', 'rolls', 'tags', 'migration', 'frame', 'develop-tools', 'retouch', 'tone', 'frames', 'batch-export', 'sheets', 'tether', 'feedback', 'vision'];
