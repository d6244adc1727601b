export default ['rolls'];
